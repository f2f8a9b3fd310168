// A status code as name and hex code, coloured by severity, its description on hover.
import { Box, Tooltip } from '@mui/material';
import { severity, statusDescription, statusText } from '../lib/status-code';
import { MONO } from './theme';

export function StatusText({ code, name }: { code: number; name?: string }) {
  return (
    <Tooltip title={statusDescription(code) || ''}>
      <Box component="span" className="zenk-status" sx={{ fontFamily: MONO, color: `zenk.status.${severity(code)}` }}>
        {statusText(code, name)}
      </Box>
    </Tooltip>
  );
}
