// One density everywhere: rows of 28 px, column headers of 32 px; Inter for text, Commit Mono for data.
import { createTheme, type Theme } from '@mui/material/styles';
import type { ColorMode } from '../lib/appearance';

export const ROW_HEIGHT = 28;
export const HEADER_HEIGHT = 32;
export const MONO = '"Commit Mono", ui-monospace, monospace';

/** The page background of each mode; the native view behind the page uses the same colours. */
export const PAGE_BACKGROUND: Record<ColorMode, string> = { light: '#f4f5f7', dark: '#111315' };

export const makeTheme = (mode: ColorMode): Theme => createTheme({
  palette: {
    mode,
    primary: { main: mode === 'dark' ? '#6ea8e8' : '#1f5fa8' },
    background: { default: PAGE_BACKGROUND[mode], paper: mode === 'dark' ? '#1c1f23' : '#ffffff' },
    success: { main: '#2e7d32' },
    warning: { main: '#b26a00' },
    error: { main: '#c62828' },
  },
  typography: { fontFamily: '"Inter", system-ui, sans-serif', fontSize: 13 },
  shape: { borderRadius: 4 },
  components: {
    MuiButton: { defaultProps: { size: 'small', disableElevation: true }, styleOverrides: { root: { textTransform: 'none' } } },
    MuiTab: { styleOverrides: { root: { textTransform: 'none', minHeight: 32, padding: '4px 12px' } } },
    MuiTabs: { styleOverrides: { root: { minHeight: 32 } } },
    MuiTextField: { defaultProps: { size: 'small' } },
    MuiSelect: { defaultProps: { size: 'small' } },
    MuiTooltip: { defaultProps: { enterDelay: 500 } },
  },
});

export const theme = makeTheme('light');
