import { describe, expect, it } from 'vitest';
import { DEFAULT_NODE_STYLE, NODE_CLASS_STYLES } from '../src/lib/graph-svg';
import { makeTheme, PAGE_BACKGROUND, ZENK_COLOURS, type ZenkColours } from '../src/ui/theme';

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
    expect(trend.gapMark).toBe('#b26a00');
    expect(status).toEqual({ good: '#2e7d32', uncertain: '#b26a00', bad: '#c62828' });
  });

  // Text colours of the dark mode against the backgrounds they are drawn on.
  const dark = ZENK_COLOURS.dark;
  const paper = makeTheme('dark').palette.background.paper;
  const texts = (c: ZenkColours): [string, string][] => [
    ['muted', c.muted],
    ['mutedCell', c.mutedCell],
    ['tableHeadText', c.tableHeadText],
    ['trend text', c.trend.text],
    ['history text', c.history.text],
    ...Object.entries(c.status).map(([k, v]): [string, string] => [`status ${k}`, v]),
    ...Object.entries(c.severity).map(([k, v]): [string, string] => [`severity ${k}`, v]),
    ...Object.entries(c.log).map(([k, v]): [string, string] => [`log ${k}`, v]),
  ];
  it.each(texts(dark))('dark %s reads at 4.5:1 on paper, page and drawing surface', (_name, colour) => {
    for (const background of [paper, PAGE_BACKGROUND.dark, dark.surface, dark.tableHead]) expect(contrast(colour, background)).toBeGreaterThanOrEqual(4.5);
  });

  it.each(Object.entries(dark.graph.nodes))('dark graph box of node class %s keeps its text readable', (_nodeClass, box) => {
    expect(contrast(dark.graph.text, box.fill)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(dark.graph.detail, box.fill)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(box.stroke, box.fill)).toBeGreaterThanOrEqual(3);
  });
});
