// A detached view whose pane is not part of this build yet.
import { Box, Typography } from '@mui/material';

export function DetachedPlaceholder({ title }: { title: string }) {
  return (
    <Box className="zenk-empty-pane" sx={{ p: 3, color: 'text.secondary' }}>
      <Typography variant="h6" color="text.primary">
        {title}
      </Typography>
      <Typography>This view is not available in this build.</Typography>
    </Box>
  );
}
