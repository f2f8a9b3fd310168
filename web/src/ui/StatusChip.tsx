// A status code as name and hex code, coloured by severity, its description on hover.
import { Tooltip } from '@mui/material';
import { severity, statusDescription, statusText } from '../lib/status-code';
import { MONO } from './theme';

const colours = { good: '#2e7d32', uncertain: '#b26a00', bad: '#c62828' };

export function StatusText({ code, name }: { code: number; name?: string }) {
  return (
    <Tooltip title={statusDescription(code) || ''}>
      <span className="zenk-status" style={{ fontFamily: MONO, color: colours[severity(code)] }}>
        {statusText(code, name)}
      </span>
    </Tooltip>
  );
}
