import { getOverlayAlpha, type Theme } from '@mui/material/styles';
import { describe, expect, it } from 'vitest';
import { DEFAULT_NODE_STYLE, NODE_CLASS_STYLES } from '../src/lib/graph-svg';
import type { ColorMode } from '../src/lib/appearance';
import { makeTheme, PAGE_BACKGROUND, ZENK_COLOURS } from '../src/ui/theme';

/** Every path to a leaf value of the object, with the value. */
const leaves = (value: unknown, path = ''): [string, unknown][] =>
  value !== null && typeof value === 'object'
    ? Object.entries(value).flatMap(([key, inner]) => leaves(inner, path ? `${path}.${key}` : key))
    : [[path, value]];

const luminance = (hex: string): number => {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
/** A colour at an opacity, as rgba(). */
const tint = (hex: string, alpha: number) => `rgba(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')}, ${alpha})`;
/** An rgba() colour laid over an opaque one; an opaque colour as it is. */
const over = (colour: string, base: string): string => {
  const m = /^rgba\((\d+), ?(\d+), ?(\d+), ?([\d.]+)\)$/.exec(colour);
  if (!m) return colour;
  const alpha = Number(m[4]);
  return `#${[1, 2, 3]
    .map((k, i) => Math.round(Number(m[k]) * alpha + parseInt(base.slice(1 + 2 * i, 3 + 2 * i), 16) * (1 - alpha)))
    .map((v) => v.toString(16).padStart(2, '0'))
    .join('')}`;
};
/** A dialog's surface as MUI draws it: the paper colour of the dialog, in dark mode under the white overlay of its
 * elevation unless the theme takes the overlay away. */
const DIALOG_ELEVATION = 24;
const dialogSurface = (theme: Theme): string => {
  const paper = theme.components?.MuiDialog?.styleOverrides?.paper as { backgroundColor?: string; backgroundImage?: string } | undefined;
  const base = paper?.backgroundColor ?? theme.palette.background.paper;
  return theme.palette.mode === 'dark' && paper?.backgroundImage !== 'none' ? over(tint('#ffffff', getOverlayAlpha(DIALOG_ELEVATION)), base) : base;
};
const contrast = (a: string, b: string) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};

describe('workbench colours', () => {
  it('both modes define every colour, each a CSS colour', () => {
    const light = leaves(ZENK_COLOURS.light);
    const dark = leaves(ZENK_COLOURS.dark);
    expect(dark.map(([path]) => path)).toEqual(light.map(([path]) => path));
    for (const [path, value] of [...light, ...dark])
      expect(String(value), path).toMatch(/^(#[0-9a-f]{3}|#[0-9a-f]{6}|rgba\(\d+, ?\d+, ?\d+, ?0?\.\d+\))$/);
  });

  it('the theme of each mode carries its colours', () => {
    for (const mode of ['light', 'dark'] as const) expect(makeTheme(mode).palette.zenk).toEqual(ZENK_COLOURS[mode]);
  });

  it('light mode keeps the print colours of the graph export and the trend gap marker', () => {
    const { graph, trend, status } = ZENK_COLOURS.light;
    for (const [nodeClass, style] of Object.entries(NODE_CLASS_STYLES)) expect(graph.nodes[Number(nodeClass)], nodeClass).toEqual(style);
    expect(graph.other).toEqual(DEFAULT_NODE_STYLE);
    expect(trend.gapMark).toBe(status.uncertain);
    expect(status).toEqual({ good: '#2a712d', uncertain: '#8f5600', bad: '#bd2626' });
  });

  // Every text colour against every background it is drawn on, in both modes; tints are laid over the
  // background they cover.
  const textUses = (mode: ColorMode): [string, string, string[]][] => {
    const c = ZENK_COLOURS[mode];
    const theme = makeTheme(mode);
    const { palette } = theme;
    const paper = palette.background.paper;
    const dialog = dialogSurface(theme);
    const panes = [paper, PAGE_BACKGROUND[mode], c.surface, c.tableHead, c.stickyHead, dialog];
    const rows = [...panes, over(c.rowHover, paper)];
    // Tree rows hovered or selected (hovered too), the selected rows of the live table, and the Events grid's rows
    // as the data grid tints them.
    const treeRows = [over(c.treeHover, paper), over(c.selected, paper), over(c.selectedHover, paper)];
    const { hoverOpacity, selectedOpacity } = palette.action;
    const hoverInk = mode === 'dark' ? '#ffffff' : '#000000';
    const gridRows = [paper, over(tint(hoverInk, hoverOpacity), paper), over(tint(palette.primary.main, selectedOpacity), paper), over(tint(palette.primary.main, selectedOpacity + hoverOpacity), paper)];
    const uses: [string, string, string[]][] = [
      ['muted', c.muted, panes],
      ['mutedCell', c.mutedCell, [...rows, over(c.selected, paper)]],
      ['tableHeadText', c.tableHeadText, panes],
      ['trend text', c.trend.text, panes],
      ['trend gap mark', c.trend.gapMark, [over(c.trend.gap, c.surface), over(c.trend.gap, paper)]],
      ['history text', c.history.text, panes],
      ['plant label', c.plant.label, [paper, PAGE_BACKGROUND[mode], c.plant.vessel]],
      ['secondary text', over(palette.text.secondary, paper), [...rows, over(c.treeHover, paper), c.errorBand, c.warningBand]],
      ['warning button', palette.warning.main, [...panes, over(tint(palette.warning.main, hoverOpacity), paper)]],
      // Text buttons (Cancel, Apply, Get endpoints), resting and hovered, on panes and dialogs.
      ['primary text button', palette.primary.main, [...panes, over(tint(palette.primary.main, hoverOpacity), paper), over(tint(palette.primary.main, hoverOpacity), dialog)]],
      ['error text button', palette.error.main, [dialog, over(tint(palette.error.main, hoverOpacity), dialog)]],
      ['dialog text', palette.text.primary, [dialog]],
      ['dialog secondary text', over(palette.text.secondary, dialog), [dialog]],
    ];
    for (const [level, colour] of Object.entries(c.status)) uses.push([`status ${level}`, colour, [...rows, dialog, c.errorBand, ...treeRows, ...gridRows]]);
    for (const [level, colour] of Object.entries(c.severity)) uses.push([`severity ${level}`, colour, gridRows]);
    for (const [level, colour] of Object.entries(c.log)) uses.push([`log ${level}`, colour, rows]);
    return uses;
  };
  it.each(['light', 'dark'] as const)('%s text colours read at 4.5:1 on every background they are drawn on', (mode) => {
    const low = textUses(mode).flatMap(([name, colour, backgrounds]) =>
      backgrounds.filter((background) => contrast(colour, background) < 4.5).map((background) => `${name} ${colour} on ${background}: ${contrast(colour, background).toFixed(2)}`),
    );
    expect(low).toEqual([]);
  });

  const dark = ZENK_COLOURS.dark;
  it.each(Object.entries(dark.graph.nodes))('dark graph box of node class %s keeps its text readable', (_nodeClass, box) => {
    expect(contrast(dark.graph.text, box.fill)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(dark.graph.detail, box.fill)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(box.stroke, box.fill)).toBeGreaterThanOrEqual(3);
  });
});
