// The detached Node Shortcuts view: the main window's shortcuts; a click shows the node in the main window.
import DeleteOutlineOutlined from '@mui/icons-material/DeleteOutlineOutlined';
import { Box, IconButton, Link, Tooltip, Typography } from '@mui/material';
import { useEffect, useState } from 'react';
import { windowAction } from '../lib/host';
import { readShortcutsState, type Shortcut } from '../lib/shortcuts';
import { workspace } from '../lib/workspace';
import { NodeClassIcon } from './NodeClassIcon';
import { MONO, ROW_HEIGHT } from './theme';

export function NodeShortcutsView() {
  const [shortcuts, setShortcuts] = useState<Shortcut[] | null>(null);

  useEffect(() => {
    const bridge = workspace('nodeShortcuts');
    const stop = bridge.onState((state) => setShortcuts(readShortcutsState(state).shortcuts));
    bridge.requestState();
    return stop;
  }, []);

  const act = (type: 'select' | 'remove', nodeId: string) => {
    workspace('nodeShortcuts').sendAction({ type, nodeId });
    if (type === 'select') windowAction('focus-main');
  };

  return (
    <Box className="zenk-node-shortcuts" sx={{ height: '100%', overflow: 'auto', bgcolor: 'background.paper' }}>
      <Typography variant="subtitle1" sx={{ px: 1.5, py: 1, fontWeight: 600 }}>
        Node Shortcuts
      </Typography>
      {shortcuts === null || shortcuts.length === 0 ? (
        <Typography className="zenk-empty-pane" sx={{ px: 1.5, color: 'text.secondary' }}>
          {shortcuts === null ? 'Waiting for the main window…' : 'No shortcuts yet: add nodes with the star in the Explore tab.'}
        </Typography>
      ) : (
        shortcuts.map((shortcut) => (
          <Box key={shortcut.nodeId} sx={{ display: 'flex', alignItems: 'center', gap: 1, height: ROW_HEIGHT, px: 1.5 }}>
            <NodeClassIcon nodeClass={shortcut.nodeClass} />
            <Link component="button" underline="hover" onClick={() => act('select', shortcut.nodeId)}>
              {shortcut.displayName}
            </Link>
            <Typography variant="body2" sx={{ fontFamily: MONO, color: 'text.secondary', flex: 1 }}>
              {shortcut.nodeId}
            </Typography>
            <Tooltip title="Remove">
              <IconButton size="small" aria-label={`Remove ${shortcut.displayName}`} onClick={() => act('remove', shortcut.nodeId)}>
                <DeleteOutlineOutlined fontSize="small" />
              </IconButton>
            </Tooltip>
          </Box>
        ))
      )}
    </Box>
  );
}
