// Trend of the monitored node shortcuts: one line per item over the last minute, drawn on a canvas in the
// frames in which values arrived.
import { Box, Typography, useTheme } from '@mui/material';
import { useEffect, useRef } from 'react';
import type { LiveValues } from '../lib/live-values';
import { MONO, zenkColours, type ZenkColours } from './theme';

export interface TrendSeries {
  handle: number;
  name: string;
}

/** The time the chart spans. */
export const TREND_WINDOW_MS = 60_000;
const MARGIN = { left: 56, right: 12, top: 8, bottom: 20 };
const Y_TICKS = 4;

/** The line colour of the series at the index in the colours of the mode in use. */
export const seriesColour = (index: number, colours: ZenkColours): string =>
  colours.trend.series[index % colours.trend.series.length];

function draw(canvas: HTMLCanvasElement, series: readonly TrendSeries[], live: LiveValues, now: number, colours: ZenkColours): void {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (width === 0 || height === 0) return;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
  }
  const g = canvas.getContext('2d');
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  const from = now - TREND_WINDOW_MS;
  let min = Infinity;
  let max = -Infinity;
  for (const s of series)
    live.rows.get(s.handle)?.trend?.forEach((value, time) => {
      if (time < from) return;
      if (value < min) min = value;
      if (value > max) max = value;
    });
  if (min === Infinity) [min, max] = [0, 1];
  if (min === max) [min, max] = [min - 1, max + 1];
  const plotW = width - MARGIN.left - MARGIN.right;
  const plotH = height - MARGIN.top - MARGIN.bottom;
  const x = (time: number) => MARGIN.left + ((time - from) / TREND_WINDOW_MS) * plotW;
  const y = (value: number) => MARGIN.top + (1 - (value - min) / (max - min)) * plotH;
  g.font = `10px ${MONO}`;
  g.fillStyle = colours.trend.text;
  g.strokeStyle = colours.trend.grid;
  g.lineWidth = 1;
  g.textAlign = 'right';
  g.textBaseline = 'middle';
  for (let i = 0; i <= Y_TICKS; ++i) {
    const value = min + ((max - min) * i) / Y_TICKS;
    const py = Math.round(y(value)) + 0.5;
    g.beginPath();
    g.moveTo(MARGIN.left, py);
    g.lineTo(width - MARGIN.right, py);
    g.stroke();
    g.fillText(Number(value.toPrecision(5)).toString(), MARGIN.left - 6, py);
  }
  g.textAlign = 'center';
  g.textBaseline = 'top';
  for (let s = 0; s <= TREND_WINDOW_MS / 1000; s += 10) {
    const px = Math.round(x(from + s * 1000)) + 0.5;
    g.beginPath();
    g.moveTo(px, MARGIN.top);
    g.lineTo(px, MARGIN.top + plotH);
    g.stroke();
    g.fillText(s === 60 ? 'now' : `-${60 - s} s`, px, MARGIN.top + plotH + 5);
  }
  // Times without data (the connection was lost): shaded, and no line crosses them.
  const gaps = live.gaps.filter((gap) => (gap.to ?? now) >= from);
  g.textAlign = 'left';
  for (const gap of gaps) {
    // Whole pixels, so the marker line stays one crisp pixel wide wherever the window has scrolled to.
    const left = Math.round(Math.max(MARGIN.left, x(gap.from)));
    const right = Math.round(Math.min(width - MARGIN.right, x(gap.to ?? now)));
    g.fillStyle = colours.trend.gap;
    g.fillRect(left, MARGIN.top, Math.max(right - left, 2), plotH);
    g.fillStyle = colours.trend.gapMark;
    g.fillRect(left, MARGIN.top, 1, plotH);
    g.fillText('no data', left + 3, MARGIN.top + 2);
  }
  const crossesGap = (a: number, b: number) => gaps.some((gap) => a <= gap.from && b >= gap.from);
  g.lineWidth = 1.5;
  series.forEach((s, index) => {
    const trend = live.rows.get(s.handle)?.trend;
    if (!trend) return;
    g.strokeStyle = seriesColour(index, colours);
    g.beginPath();
    let started = false;
    let last = 0;
    trend.forEach((value, time) => {
      if (time < from) return;
      if (started && !crossesGap(last, time)) g.lineTo(x(time), y(value));
      else g.moveTo(x(time), y(value));
      started = true;
      last = time;
    });
    g.stroke();
  });
}

export function TrendChart({ series, live }: { series: readonly TrendSeries[]; live: LiveValues }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const colours = zenkColours(useTheme());
  // A change of appearance gives other colours, and so a drawing in them.
  useEffect(() => {
    const redraw = () => canvasRef.current && draw(canvasRef.current, series, live, Date.now(), colours);
    redraw();
    const stop = live.subscribe(redraw);
    // The time axis moves on while no value arrives.
    const timer = setInterval(redraw, 1000);
    return () => {
      stop();
      clearInterval(timer);
    };
  }, [series, live, colours]);
  return (
    <Box className="zenk-trend" sx={{ display: 'flex', height: '100%', minHeight: 0 }}>
      <canvas ref={canvasRef} style={{ flex: 1, minWidth: 0, height: '100%', display: 'block' }} />
      <Box sx={{ width: 190, flex: 'none', overflow: 'auto', borderLeft: 1, borderColor: 'divider', py: 0.5 }}>
        {series.map((s, index) => (
          <Box key={s.handle} sx={{ display: 'flex', alignItems: 'center', gap: 0.75, height: 22, px: 1 }}>
            <Box sx={{ width: 12, height: 3, bgcolor: seriesColour(index, colours), flex: 'none' }} />
            <Typography variant="caption" noWrap title={s.name}>
              {s.name}
            </Typography>
          </Box>
        ))}
      </Box>
    </Box>
  );
}
