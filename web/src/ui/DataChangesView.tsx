// The detached Data Changes view: the main window's monitored items with their live values. The item list
// comes from the main window's monitoring workspace, the values from the window's own data-change
// notifications; removing an item asks the main window to delete it.
import DeleteOutlineOutlined from '@mui/icons-material/DeleteOutlineOutlined';
import { Box, Button, Typography } from '@mui/material';
import { useEffect, useMemo, useState } from 'react';
import { windowAction } from '../lib/host';
import { LiveValues } from '../lib/live-values';
import { readWorkspaceState, type WorkspaceItem } from '../lib/monitoring-model';
import { workspace } from '../lib/workspace';
import { windowServices } from './context';
import { LiveTable, type LiveTableItem } from './LiveTable';

let known = new Set<number>();
let values: LiveValues | null = null;

/** The window's live values, fed by its data-change notifications from the first use on. */
function liveValues(): LiveValues {
  if (values) return values;
  const live = new LiveValues(undefined, (handle) => known.has(handle));
  windowServices().client.onBatch('dataChange', (items) => live.receiveMany(items));
  values = live;
  return live;
}

export function DataChangesView() {
  const live = liveValues();
  const [items, setItems] = useState<WorkspaceItem[] | null>(null);
  const [total, setTotal] = useState(0);
  const [selected, setSelected] = useState<Set<number>>(new Set());

  useEffect(() => {
    const bridge = workspace('monitoring');
    const stop = bridge.onState((state) => {
      const { items: next, total: count } = readWorkspaceState(state);
      setTotal(count);
      known = new Set(next.map((item) => item.handle));
      for (const handle of live.rows.keys()) if (!known.has(handle)) live.drop(handle);
      setItems(next);
    });
    bridge.requestState();
    return stop;
  }, [live]);

  const rows: LiveTableItem[] = useMemo(
    () =>
      (items ?? []).map((item) => ({
        handle: item.handle,
        nodeId: item.nodeId,
        displayName: item.displayName,
        samplingInterval: item.samplingInterval,
        queueSize: item.queueSize,
        monitoringMode: item.monitoringMode,
        error: item.error,
        pending: item.state === 'creating' || item.state === 'restoring',
      })),
    [items],
  );

  const remove = (handles: number[]) => {
    workspace('monitoring').sendAction({ type: 'remove', items: handles });
    setSelected(new Set());
  };

  return (
    <Box className="zenk-data-changes" sx={{ height: '100%', display: 'flex', flexDirection: 'column', bgcolor: 'background.paper', minHeight: 0 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, height: 40, borderBottom: 1, borderColor: 'divider', flex: 'none' }}>
        <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
          Data Changes
        </Typography>
        <Typography variant="body2" color="text.secondary" className="zenk-data-changes-count">
          {items === null ? '' : `${total} ${total === 1 ? 'item' : 'items'}${total > items.length ? ` (the first ${items.length} shown)` : ''}`}
        </Typography>
        <Box sx={{ flex: 1 }} />
        <Button startIcon={<DeleteOutlineOutlined />} disabled={selected.size === 0} onClick={() => remove([...selected])}>
          Remove
        </Button>
        <Button onClick={() => windowAction('focus-main')}>Main window</Button>
      </Box>
      {items?.some((item) => item.state === 'restoring') ? (
        <Box className="zenk-data-changes-restoring" sx={{ px: 1.5, py: 0.5, fontSize: 12, bgcolor: 'zenk.warningBand', borderBottom: 1, borderColor: 'divider', flex: 'none' }}>
          The connection was lost: the items are re-created when the automatic retry brings the session back.
        </Box>
      ) : null}
      <Box sx={{ flex: 1, minHeight: 0 }}>
        {items === null || items.length === 0 ? (
          <Typography className="zenk-empty-pane" sx={{ p: 3, color: 'text.secondary' }}>
            {items === null ? 'Waiting for the main window…' : 'No monitored items: add them in the Monitoring tab of the main window.'}
          </Typography>
        ) : (
          <LiveTable items={rows} live={live} selected={selected} onSelect={setSelected} onRemove={remove} />
        )}
      </Box>
    </Box>
  );
}
