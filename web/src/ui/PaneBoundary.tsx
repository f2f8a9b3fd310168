// Keeps a failing pane from taking the window down: the error shows in the pane and goes to the diagnostics.
import { Box, Button, Typography } from '@mui/material';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { hasHost, post } from '../lib/host';
import { MONO } from './theme';

interface State {
  error: Error | null;
}

export class PaneBoundary extends Component<{ name: string; children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    try {
      if (hasHost())
        post(
          'zenkDiagnostics',
          JSON.stringify({ kind: 'frontendError', payload: { message: `${this.props.name}: ${error.message}`, stack: info.componentStack ?? '' } }),
        );
    } catch {
      // Reporting never hides the pane's own error.
    }
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <Box sx={{ p: 2 }} className="zenk-pane-error">
        <Typography color="error">
          {this.props.name} failed: <span style={{ fontFamily: MONO }}>{this.state.error.message}</span>
        </Typography>
        <Button sx={{ mt: 1 }} onClick={() => this.setState({ error: null })}>
          Show again
        </Button>
      </Box>
    );
  }
}
