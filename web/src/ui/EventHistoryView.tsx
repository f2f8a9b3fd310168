// The detached Event History view: the events the main window's Events pane received, as it publishes them.
import { Box, Typography } from '@mui/material';
import { useDeferredValue, useEffect, useMemo, useState } from 'react';
import { EventHistoryModel, filterEventRows, MAX_EVENTS, readEventHistoryState } from '../lib/events';
import { workspace } from '../lib/workspace';
import { nameWithId } from '../lib/node-names';
import { useNodeNames } from './context';
import { EVENT_TABLE_SX, eventColumns } from './EventsPane';
import { HeldTextField, useHeldText, useHeldValue } from './HeldText';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT } from './theme';
import { PagedDataGrid } from './PagedDataGrid';

export function EventHistoryView() {
  const model = useMemo(() => new EventHistoryModel(), []);
  const [version, setVersion] = useState(0);
  const [received, setReceived] = useState(false);
  // The filter box keeps its own text; the table follows it as a deferred render.
  const filterBox = useHeldText();
  const text = useDeferredValue(useHeldValue(filterBox, (t) => t));

  useEffect(() => {
    const bridge = workspace('eventHistory');
    const stop = bridge.onState((payload) => {
      const state = readEventHistoryState(payload);
      if (!state) return;
      // A missed message: ask for the whole history again.
      if (!model.apply(state)) return bridge.sendAction({ type: 'ready' });
      setReceived(true);
      setVersion((v) => v + 1);
    });
    bridge.sendAction({ type: 'ready' });
    const suspend = () => bridge.sendAction({ type: 'suspend' });
    window.addEventListener('pagehide', suspend);
    return () => {
      window.removeEventListener('pagehide', suspend);
      stop();
    };
  }, [model]);

  // eslint-disable-next-line react-hooks/exhaustive-deps
  const rows = useMemo(() => filterEventRows(model.rows, text), [model, version, text]);
  const nodeNames = useNodeNames();
  const namesVersion = nodeNames.getVersion();
  const columns = useMemo(() => eventColumns(model.columns, (id) => nodeNames.nameOf(id)), [model.columns, nodeNames, namesVersion]);
  return (
    <Box className="zenk-event-history" sx={{ height: '100%', display: 'flex', flexDirection: 'column', bgcolor: 'background.paper' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, px: 1.5, height: 40, borderBottom: 1, borderColor: 'divider', flex: 'none' }}>
        <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
          Event History
        </Typography>
        {model.notifier ? (
          <Typography variant="caption" color="text.secondary" className="zenk-event-history-notifier" sx={{ fontFamily: MONO }}>
            {nameWithId(nodeNames.nameOf(model.notifier), model.notifier)}
          </Typography>
        ) : null}
        <HeldTextField
          held={filterBox}
          placeholder="Filter"
          slotProps={{ htmlInput: { 'aria-label': 'Filter the events' } }}
          sx={{ width: 240, '& input': { py: '3px', fontSize: 12 } }}
        />
        <Box sx={{ flex: 1 }} />
        <Typography variant="caption" color="text.secondary" className="zenk-event-history-count">
          {rows.length} of {model.rows.length} events{model.dropped > 0 ? ` · ${model.dropped} dropped` : ''}
        </Typography>
      </Box>
      {!received || model.rows.length === 0 ? (
        <Typography className="zenk-empty-pane" sx={{ p: 2, color: 'text.secondary' }}>
          {received ? 'No events yet: subscribe in the Events tab of the main window.' : 'Waiting for the main window…'}
        </Typography>
      ) : (
        <Box sx={{ flex: 1, minHeight: 0 }}>
          <PagedDataGrid
            follow
            bound={{ limit: MAX_EVENTS, removed: model.removed }}
            rows={rows}
            columns={columns}
            rowHeight={ROW_HEIGHT}
            columnHeaderHeight={HEADER_HEIGHT}
            disableColumnMenu
            disableRowSelectionOnClick
            sx={EVENT_TABLE_SX}
          />
        </Box>
      )}
    </Box>
  );
}
