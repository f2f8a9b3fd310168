// One density everywhere: rows of 28 px, column headers of 32 px; Inter for text, Commit Mono for data.
import { createTheme, type Theme } from '@mui/material/styles';
import type { ColorMode } from '../lib/appearance';

export const ROW_HEIGHT = 28;
export const HEADER_HEIGHT = 32;
export const MONO = '"Commit Mono", ui-monospace, monospace';

/** The page background of each mode; the native view behind the page uses the same colours. */
export const PAGE_BACKGROUND: Record<ColorMode, string> = { light: '#f4f5f7', dark: '#111315' };

export interface StatusColours {
  good: string;
  uncertain: string;
  bad: string;
}

export interface BoxColours {
  fill: string;
  stroke: string;
}

/** The workbench's own colours beside MUI's palette: tables, trends, the graph, severities and log levels. */
export interface ZenkColours {
  /** Secondary text in data: node ids, type names, captions. */
  muted: string;
  /** Muted cells of the live table. */
  mutedCell: string;
  /** The drawing area of the graph and the Where editor. */
  surface: string;
  /** Dialogs: one flat colour, without the lighter overlay MUI lays over raised surfaces in dark mode. */
  dialog: string;
  tableHead: string;
  tableHeadText: string;
  /** Sticky headers of the history and model tables. */
  stickyHead: string;
  rowLine: string;
  historyRowLine: string;
  headLine: string;
  cellLine: string;
  logHeadLine: string;
  rowHover: string;
  treeHover: string;
  selected: string;
  selectedHover: string;
  focus: string;
  errorBand: string;
  warningBand: string;
  status: StatusColours;
  severity: { low: string; medium: string; high: string; critical: string };
  log: { trace: string; debug: string; info: string; warning: string; error: string; fatal: string };
  connection: { disconnected: string; connecting: string; reconnecting: string; connected: string; error: string };
  trend: { grid: string; text: string; gap: string; gapMark: string; series: string[] };
  history: { grid: string; text: string; line: string };
  sparkline: string;
  nodeClass: Record<number, string> & { other: string };
  shortcut: string;
  graph: { text: string; detail: string; legend: string; nodes: Record<number, BoxColours>; other: BoxColours };
  where: { block: string; blockAlt: string; border: string; borderAlt: string; errorBlock: string; underline: string; underlineBack: string };
  plant: { vessel: string; track: string; pipe: string; off: string; label: string };
}

declare module '@mui/material/styles' {
  interface Palette {
    zenk: ZenkColours;
  }
  interface PaletteOptions {
    zenk?: ZenkColours;
  }
}

const graphNodes = (object: BoxColours, variable: BoxColours, method: BoxColours, type: BoxColours, view: BoxColours) => ({
  1: object,
  2: variable,
  4: method,
  8: type,
  16: type,
  32: type,
  64: type,
  128: view,
});

/** The light colours are the print colours too: the graph export uses them whatever the page shows. */
export const ZENK_COLOURS: Record<ColorMode, ZenkColours> = {
  light: {
    muted: '#5b6470',
    mutedCell: '#59656f',
    surface: '#fbfbfc',
    dialog: '#ffffff',
    tableHead: '#f7f8fa',
    tableHeadText: '#3c4650',
    stickyHead: '#f4f5f7',
    rowLine: '#eceef1',
    historyRowLine: '#eef0f2',
    headLine: '#dde1e6',
    cellLine: '#e6e9ed',
    logHeadLine: '#e0e0e0',
    rowHover: 'rgba(0,0,0,0.035)',
    treeHover: 'rgba(0,0,0,0.04)',
    selected: 'rgba(31,95,168,0.14)',
    selectedHover: 'rgba(31,95,168,0.18)',
    focus: '#1f5fa8',
    errorBand: '#fdf3f3',
    warningBand: '#fff8e1',
    status: { good: '#2a712d', uncertain: '#8f5600', bad: '#bd2626' },
    severity: { low: '#5b6470', medium: '#1f5fa8', high: '#8f5600', critical: '#bd2626' },
    log: { trace: '#6a7079', debug: '#4f5863', info: '#1c1f23', warning: '#8f5600', error: '#bd2626', fatal: '#8e0000' },
    connection: { disconnected: '#8a939e', connecting: '#b26a00', reconnecting: '#b26a00', connected: '#2e7d32', error: '#c62828' },
    trend: {
      grid: '#e6e9ed',
      text: '#5f6b76',
      gap: 'rgba(178, 106, 0, 0.14)',
      gapMark: '#8f5600',
      series: ['#1f5fa8', '#c62828', '#2e7d32', '#b26a00', '#6a3d9a', '#00838f', '#ad1457', '#4e342e'],
    },
    history: { grid: '#e1e4e8', text: '#5f6b7a', line: '#1f5fa8' },
    sparkline: '#1f5fa8',
    nodeClass: { 1: '#b7791f', 2: '#1f5fa8', 4: '#2e7d32', 128: '#6a1b9a', other: '#5b6470' },
    shortcut: '#b7791f',
    graph: {
      text: '#1c1f23',
      detail: '#5b6470',
      legend: 'rgba(255,255,255,0.94)',
      nodes: graphNodes(
        { fill: '#fff8e8', stroke: '#b7791f' },
        { fill: '#eef4fb', stroke: '#1f5fa8' },
        { fill: '#edf7ee', stroke: '#2e7d32' },
        { fill: '#f4eff9', stroke: '#6a1b9a' },
        { fill: '#f7eef5', stroke: '#8e24aa' },
      ),
      other: { fill: '#f4f5f7', stroke: '#5b6470' },
    },
    where: {
      block: '#f6f8fb',
      blockAlt: '#ffffff',
      border: '#1f5fa8',
      borderAlt: '#7a8da3',
      errorBlock: 'rgba(198,40,40,0.06)',
      underline: '#c62828',
      underlineBack: 'rgba(198,40,40,0.10)',
    },
    plant: { vessel: '#fff', track: '#e1e4e8', pipe: '#8a939e', off: '#b0b6bd', label: '#5b6470' },
  },
  dark: {
    muted: '#9aa4b0',
    mutedCell: '#a2abb6',
    surface: '#15181b',
    dialog: '#24282d',
    tableHead: '#23272c',
    tableHeadText: '#c9d0d8',
    stickyHead: '#23272c',
    rowLine: '#2a2e33',
    historyRowLine: '#2a2e33',
    headLine: '#3a4047',
    cellLine: '#30353b',
    logHeadLine: '#3a4047',
    rowHover: 'rgba(255,255,255,0.05)',
    treeHover: 'rgba(255,255,255,0.06)',
    selected: 'rgba(110,168,232,0.22)',
    selectedHover: 'rgba(110,168,232,0.28)',
    focus: '#6ea8e8',
    errorBand: '#3b2022',
    warningBand: '#3a3020',
    status: { good: '#75c279', uncertain: '#ffb74d', bad: '#f69795' },
    severity: { low: '#a9b2bc', medium: '#83b5eb', high: '#ffb74d', critical: '#f69795' },
    log: { trace: '#949ca6', debug: '#b4bcc6', info: '#e3e6ea', warning: '#ffb74d', error: '#f69795', fatal: '#ffc4bd' },
    connection: { disconnected: '#9aa4b0', connecting: '#ffb74d', reconnecting: '#ffb74d', connected: '#66bb6a', error: '#f26b68' },
    trend: {
      grid: '#30353b',
      text: '#9aa4b0',
      gap: 'rgba(255, 183, 77, 0.16)',
      gapMark: '#ffb74d',
      series: ['#6ea8e8', '#f26b68', '#66bb6a', '#ffb74d', '#b39ddb', '#4dd0e1', '#f06292', '#bcaaa4'],
    },
    history: { grid: '#30353b', text: '#9aa4b0', line: '#6ea8e8' },
    sparkline: '#6ea8e8',
    nodeClass: { 1: '#e0a84a', 2: '#6ea8e8', 4: '#66bb6a', 128: '#ce93d8', other: '#9aa4b0' },
    shortcut: '#e0a84a',
    graph: {
      text: '#e3e6ea',
      detail: '#9aa4b0',
      legend: 'rgba(28,31,35,0.94)',
      nodes: graphNodes(
        { fill: '#2e2618', stroke: '#e0a84a' },
        { fill: '#1a2634', stroke: '#6ea8e8' },
        { fill: '#1b2a1d', stroke: '#66bb6a' },
        { fill: '#261f2e', stroke: '#b39ddb' },
        { fill: '#2b1f2a', stroke: '#ce93d8' },
      ),
      other: { fill: '#23272c', stroke: '#9aa4b0' },
    },
    where: {
      block: '#1f2630',
      blockAlt: '#1c1f23',
      border: '#6ea8e8',
      borderAlt: '#7a8da3',
      errorBlock: 'rgba(242,107,104,0.12)',
      underline: '#f26b68',
      underlineBack: 'rgba(242,107,104,0.18)',
    },
    plant: { vessel: '#23272c', track: '#30353b', pipe: '#8a939e', off: '#5b6470', label: '#9aa4b0' },
  },
};

export const makeTheme = (mode: ColorMode): Theme => createTheme({
  palette: {
    mode,
    primary: { main: mode === 'dark' ? '#6ea8e8' : '#1f5fa8' },
    background: { default: PAGE_BACKGROUND[mode], paper: mode === 'dark' ? '#1c1f23' : '#ffffff' },
    success: { main: ZENK_COLOURS[mode].status.good },
    warning: { main: ZENK_COLOURS[mode].status.uncertain },
    error: { main: ZENK_COLOURS[mode].status.bad },
    zenk: ZENK_COLOURS[mode],
  },
  typography: { fontFamily: '"Inter", system-ui, sans-serif', fontSize: 13 },
  shape: { borderRadius: 4 },
  components: {
    MuiButton: { defaultProps: { size: 'small', disableElevation: true }, styleOverrides: { root: { textTransform: 'none' } } },
    // A raised dialog in dark mode would be lightened by a white overlay until its blue text buttons fall below 4.5:1.
    MuiDialog: { styleOverrides: { paper: { backgroundColor: ZENK_COLOURS[mode].dialog, backgroundImage: 'none' } } },
    MuiTab: { styleOverrides: { root: { textTransform: 'none', minHeight: 32, padding: '4px 12px' } } },
    MuiTabs: { styleOverrides: { root: { minHeight: 32 } } },
    MuiTextField: { defaultProps: { size: 'small' } },
    MuiSelect: { defaultProps: { size: 'small' } },
    MuiTooltip: { defaultProps: { enterDelay: 500 } },
  },
});

export const theme = makeTheme('light');

/** The workbench colours of the theme in use. */
export const zenkColours = (t: Theme): ZenkColours => t.palette.zenk;
