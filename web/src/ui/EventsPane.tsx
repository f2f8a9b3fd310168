// The Events pane: one event item on a notifier (the Server object by default, or the node selected in the
// tree), its select clauses as the table's columns, the Where condition as text or as blocks, live events in a
// virtualised table; the events also feed the detached Event History view.
import AddCircleOutline from '@mui/icons-material/AddCircleOutlineOutlined';
import ListAlt from '@mui/icons-material/ListAlt';
import OpenInNew from '@mui/icons-material/OpenInNew';
import PlayArrow from '@mui/icons-material/PlayArrow';
import Pause from '@mui/icons-material/Pause';
import Stop from '@mui/icons-material/Stop';
import { Box, Button, Chip, IconButton, InputAdornment, Menu, MenuItem, TextField, Tooltip, Typography } from '@mui/material';
import type { SxProps, Theme } from '@mui/material/styles';
import { type GridColDef } from '@mui/x-data-grid';
import { memo, startTransition, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type RefObject } from 'react';
import {
  BASE_EVENT_TYPE,
  defaultEventSettings,
  EventLog,
  eventItemRequest,
  eventNumber,
  eventSubscriptionRequest,
  eventValueText,
  eventValueType,
  NODE_ID_TYPE,
  MAX_EVENTS,
  MAX_HISTORY_BATCH,
  MAX_SEVERITY,
  readEventHistoryAction,
  refusedWhereElements,
  isConnectionLoss,
  type SavedEventItem,
  SEVERITY_BANDS,
  severityBand,
  type EventHistoryState,
  type EventItemSettings,
  type EventRow,
} from '../lib/events';
import { windowAction } from '../lib/host';
import type { NotificationItem } from '../lib/messages';
import { normalizeNodeId } from '../lib/node-id';
import { nameWithId } from '../lib/node-names';
import { isGood, statusName } from '../lib/status-code';
import { ServerState, type SendOutcome } from '../lib/server-state';
import { lostNamespaceText, NamespaceTable, type NodeIdRemap } from '../lib/namespace-table';
import { workspace } from '../lib/workspace';
import { formatField } from '../lib/where-language';
import { remapEventItem, remapFieldPath, remapWhereModel, remapWhereText } from '../lib/event-filter-remap';
import { useNodeNames, useServices, useSession } from './context';
import { StatusText } from './StatusChip';
import { PauseClearButtons } from './PauseClearButtons';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT } from './theme';
import { emptyWhere, WhereEditor, whereProblem, type WhereState } from './WhereEditor';
import { PagedDataGrid } from './PagedDataGrid';

/** Page handles of the pane's subscription and items: far above the window's operation handles. */
const HANDLE_OFFSET = 0xe0000000;
/** Typing pauses this long before a typed node id is named. */
const NAME_LOOKUP_DELAY_MS = 300;

/** The event item as the user applied it; `applied` numbers the Apply, so an Apply of the same settings is sent too. */
type AppliedEventItem = SavedEventItem & { applied: number };

type ItemState =
  | { phase: 'idle' }
  | { phase: 'busy' }
  | { phase: 'running'; monitoredItemId: number; queueSize: number; mode: MonitoringMode; restored?: boolean }
  | { phase: 'reconnecting'; restoring: boolean; changed?: boolean }
  | { phase: 'failed'; code: number; name: string; text: string }
  | { phase: 'lost' };

/** Disabled, Sampling or Reporting: the event item is paused in the first two, kept on the server. */
type MonitoringMode = 0 | 1 | 2;
const REPORTING: MonitoringMode = 2;

function handleBase(): number {
  const base = (window as unknown as { zenkBridge?: { handleBase?: unknown } }).zenkBridge?.handleBase;
  return (typeof base === 'number' ? base : 0) + HANDLE_OFFSET;
}

// The formatters of the row number and Received columns, one for every cell: toLocaleString and
// toLocaleTimeString build a formatter per call, the largest part of a table render's script time.
const ROW_NUMBER = new Intl.NumberFormat();
const RECEIVED_CLOCK = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: 'numeric', second: 'numeric', hour12: false });

/** Event table columns: one per select clause, Severity coloured, node ids (EventType) named with the id beside
 * the name when `nameOf` knows it, then when the page received it. */
export function eventColumns(names: string[], nameOf?: (nodeId: string) => string | undefined): GridColDef<EventRow>[] {
  const columns: GridColDef<EventRow>[] = [
    { field: 'id', headerName: '#', width: 64, type: 'number', valueFormatter: (value: number) => ROW_NUMBER.format(value) },
  ];
  names.forEach((name, i) => {
    const is = (field: string) => name === field || name.endsWith(`/${field}`);
    const isSeverity = is('Severity');
    const isWide = is('Message');
    columns.push({
      field: `f${i}`,
      headerName: name,
      width: isSeverity ? 80 : is('Time') || is('ReceiveTime') ? 200 : is('EventType') ? 280 : 160,
      flex: isWide ? 1 : undefined,
      minWidth: isWide ? 220 : undefined,
      align: isSeverity ? 'right' : undefined,
      headerAlign: isSeverity ? 'right' : undefined,
      cellClassName: isWide ? undefined : 'zenk-mono',
      valueGetter: (_value, row) => {
        const text = eventValueText(row.values[i]);
        return nameOf && eventValueType(row.values[i]) === NODE_ID_TYPE && text ? nameWithId(nameOf(text), text) : text;
      },
      renderCell: isSeverity
        ? (params) => {
            const n = eventNumber(params.row.values[i]);
            return <span className={n === null ? 'zenk-severity' : `zenk-severity zenk-severity-${severityBand(n)}`}>{params.value as string}</span>;
          }
        : undefined,
    });
  });
  columns.push({
    field: 'received',
    headerName: 'Received',
    width: 100,
    cellClassName: 'zenk-mono',
    valueGetter: (value: number) => `${RECEIVED_CLOCK.format(value)}.${String(value % 1000).padStart(3, '0')}`,
  });
  return columns;
}

/** A node id field with the node's name beside it (the id in its tooltip); the name is looked up once typing
 * has paused, not for every part of an id. */
function NamedNodeIdField({ label, value, onChange, className, width }: { label: string; value: string; onChange: (value: string) => void; className: string; width: number }) {
  const names = useNodeNames();
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = window.setTimeout(() => setSettled(value), NAME_LOOKUP_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [value]);
  const id = settled.trim();
  const name = id && settled === value ? names.nameOf(id) : undefined;
  return (
    <TextField
      label={label}
      value={value}
      onChange={(event) => onChange(event.target.value)}
      slotProps={{
        htmlInput: { className, style: { fontFamily: MONO, fontSize: 12 } },
        input: {
          endAdornment: name ? (
            <InputAdornment position="end" sx={{ maxWidth: '50%' }}>
              <Tooltip title={nameWithId(name, id)}>
                <Typography variant="caption" color="text.secondary" noWrap className={`${className}-name`}>
                  {name}
                </Typography>
              </Tooltip>
            </InputAdornment>
          ) : undefined,
        },
      }}
      sx={{ width }}
    />
  );
}

/** Browses the event type and its supertypes for their fields, as field paths. */
async function eventTypeFields(
  operation: (name: string, fields: Record<string, unknown>) => Promise<{ status: number; result: unknown }>,
  eventType: string,
): Promise<string[]> {
  const paths: string[] = [];
  const seen = new Set<string>();
  let type: string | null = eventType;
  for (let depth = 0; type && depth < 16; ++depth) {
    const browse = (referenceTypeId: string, browseDirection: number) =>
      operation('Browse', {
        pageSize: 1000,
        offset: 0,
        view: {},
        requestedMaxReferencesPerNode: 0,
        nodeToBrowse: { nodeId: type, browseDirection, referenceTypeId, includeSubtypes: true, nodeClassMask: 0, resultMask: 63 },
      });
    const [props, supers] = await Promise.all([browse('ns=0;i=46', 0), browse('ns=0;i=45', 1)]);
    const isBase = normalizeNodeId(type) === normalizeNodeId(BASE_EVENT_TYPE);
    const refs = (result: unknown) => ((result as { references?: { browseName?: string }[] } | null)?.references ?? []);
    if (isGood(props.status))
      for (const ref of refs(props.result)) {
        const m = /^(\d+):(.*)$/s.exec(String(ref.browseName ?? ''));
        if (!m) continue;
        const name = m[2];
        const text = formatField({
          typeDefinitionId: isBase ? BASE_EVENT_TYPE : (normalizeNodeId(type) ?? type),
          browsePath: [{ ns: Number(m[1]), name }],
          attributeId: 13,
          indexRange: '',
        });
        if (!seen.has(name)) {
          seen.add(name);
          paths.push(text);
        }
      }
    if (isBase || !isGood(supers.status)) break;
    const parent = (supers.result as { references?: { nodeId?: string }[] } | null)?.references?.[0]?.nodeId;
    type = typeof parent === 'string' ? parent : null;
  }
  return paths;
}

export function EventsPane({ selectedNodeId }: { selectedNodeId: string | null }) {
  const { client } = useServices();
  const session = useSession();
  const [settings, setSettings] = useState<EventItemSettings>(defaultEventSettings);
  // What the Where box shows, set as each key lands, and whether it is a valid condition: a key renders neither
  // the pane nor its table, only the Apply button when the validity changes.
  const whereNow = useRef<WhereState>(emptyWhere());
  const whereValid = useMemo(() => new Flag(true), []);
  // Bumped when the condition is replaced from outside the box (remapped to another namespace table).
  const [whereShown, setWhereShown] = useState(0);
  const [highlight, setHighlight] = useState<{ blockId: string; message: string } | null>(null);
  const [state, setState] = useState<ItemState>({ phase: 'idle' });
  const [fieldDraft, setFieldDraft] = useState('');
  const [fieldError, setFieldError] = useState('');
  const [fieldMenu, setFieldMenu] = useState<{ anchor: HTMLElement; paths: string[] } | null>(null);
  const [paused, setPaused] = useState<EventRow[] | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  const log = useMemo(() => new EventLog(), []);

  // The pane's event item as the user applied it and as the session's server holds it (one store, one
  // reconciler); `subscription`/`item`: the handles of this session's server resources, 0 when there are none.
  // `endpoint`: the server the table's events came from. `normalizing`: Applies whose filter the native side
  // is still normalizing; nothing is sent meanwhile. `elementIds`: the Where blocks of each normalized filter.
  const handles = useRef({
    subscription: 0,
    item: 0,
    next: 1,
    notifier: '',
    fields: [] as string[],
    endpoint: '',
    /** The namespace table the item's node ids were made under. */
    namespaces: new NamespaceTable(),
    normalizing: 0,
    applied: 0,
    elementIds: new Map<string, string[]>(),
    /** Every move of the namespace table, in order: an Apply that is normalized across one follows it. */
    tableMoves: [] as NodeIdRemap[],
    /** What the item's last create or change answered, and how the last failure reads. */
    monitoredItemId: 0,
    queueSize: 0,
    restored: false,
    changedInRetry: false,
    problem: null as { text: string; mode: boolean } | null,
    modeFailure: null as { code: number; name: string } | null,
  });
  const publishRef = useRef<(kind: EventHistoryState['kind'], rows: EventRow[]) => void>(() => undefined);
  const refresh = useRef<() => void>(() => undefined);
  const store = useMemo(
    () =>
      new ServerState<'item', AppliedEventItem>({
        same: (a, b) => JSON.stringify(a) === JSON.stringify(b),
        ready: () => (handles.current.normalizing > 0 ? 'later' : true),
        send: (_key, wanted, held) => sendEventItem(wanted, held),
        changed: () => refresh.current(),
      }),
    [], // eslint-disable-line react-hooks/exhaustive-deps
  );

  /** One step of the event item toward what the user applied. */
  const sendEventItem = async (wanted: AppliedEventItem | null, held: AppliedEventItem | null): Promise<SendOutcome<AppliedEventItem>> => {
    const h = handles.current;
    // An answer that comes after its session ended writes nothing: the handles are the next session's by then,
    // and the store drops the outcome.
    const session = store.sessionNumber;
    const ended = () => store.sessionNumber !== session;
    const ENDED: SendOutcome<AppliedEventItem> = { failure: { code: 0x80260000, name: 'BadSessionClosed' } };
    const failed = (outcome: { status: number; statusName: string }, text: string, mode = false): SendOutcome<AppliedEventItem> => {
      h.problem = { text, mode };
      return { failure: { code: outcome.status, name: outcome.statusName } };
    };
    if (wanted === null || (held !== null && held.settings.notifier !== wanted.settings.notifier)) {
      if (h.item) {
        const answer = await client.operation('DeleteEventMonitoredItem', { subscription: h.subscription, monitoredItem: h.item });
        if (ended()) return ENDED;
        if (!isGood(answer.status) && wanted === null) return failed(answer, 'The event item was not deleted');
        h.item = 0;
      }
      if (wanted === null) return { held: null };
      held = null;
    }
    const restoring = store.get('item')?.restoring === true;
    if (held === null) {
      if (!h.subscription) {
        const handle = handleBase() + h.next++;
        const created = await client.operation('CreateSubscription', eventSubscriptionRequest(handle));
        if (ended()) return ENDED;
        if (!isGood(created.status)) return failed(created, restoring ? 'The event subscription was not restored after the reconnect' : 'The subscription was not created');
        h.subscription = handle;
      }
      const item = handleBase() + h.next++;
      const answer = await client.operation<{ filterResult?: unknown; monitoredItemId?: number; queueSize?: number }>(
        'CreateEventMonitoredItem',
        eventItemRequest(h.subscription, item, wanted.settings, wanted.whereFilterJson),
      );
      if (ended()) return ENDED;
      if (!isGood(answer.status)) {
        refusedWhere(answer.result?.filterResult, wanted);
        return failed(answer, restoring ? 'The event item was not restored after the reconnect' : 'The event item was not created');
      }
      // A new item starts a new table; one restored after a reconnect keeps the events, unless its columns changed.
      if (!restoring || wanted.settings.fieldPaths.join('\n') !== h.fields.join('\n')) log.resetColumns();
      Object.assign(h, { item, notifier: wanted.settings.notifier, fields: wanted.settings.fieldPaths.slice(), restored: restoring, modeFailure: null });
      Object.assign(h, { monitoredItemId: answer.result?.monitoredItemId ?? 0, queueSize: answer.result?.queueSize ?? 0 });
      publishRef.current('snapshot', log.rows);
      return { held: { ...wanted, mode: REPORTING } };
    }
    if (JSON.stringify({ ...wanted, mode: 0 }) !== JSON.stringify({ ...held, mode: 0 })) {
      const answer = await client.operation<{ filterResult?: unknown; monitoredItemId?: number; queueSize?: number }>(
        'ModifyEventMonitoredItem',
        eventItemRequest(h.subscription, h.item, wanted.settings, wanted.whereFilterJson),
      );
      if (ended()) return ENDED;
      if (!isGood(answer.status)) {
        refusedWhere(answer.result?.filterResult, wanted);
        return failed(answer, 'The event item was not changed');
      }
      if (wanted.settings.fieldPaths.join('\n') !== h.fields.join('\n')) log.resetColumns();
      Object.assign(h, { fields: wanted.settings.fieldPaths.slice(), restored: false });
      Object.assign(h, { monitoredItemId: answer.result?.monitoredItemId ?? h.monitoredItemId, queueSize: answer.result?.queueSize ?? h.queueSize });
      publishRef.current('snapshot', log.rows);
      return { held: { ...wanted, mode: held.mode } };
    }
    const answer = await client.operation('SetEventMonitoringMode', { subscription: h.subscription, monitoredItem: h.item, monitoringMode: wanted.mode });
    if (ended()) return ENDED;
    if (!isGood(answer.status)) {
      h.modeFailure = { code: answer.status, name: answer.statusName };
      return failed(answer, 'The monitoring mode was not changed', true);
    }
    h.modeFailure = null;
    return { held: { ...held, mode: wanted.mode } };
  };

  /** The Where element a server refused, highlighted in the editor. */
  const refusedWhere = (filterResult: unknown, wanted: SavedEventItem) => {
    const refused = refusedWhereElements(filterResult, wanted.settings.minimumSeverity);
    if (refused.length === 0) return;
    const first = refused[0];
    const blockId = handles.current.elementIds.get(wanted.whereFilterJson)?.[first.index] ?? '';
    setHighlight({ blockId: whereNow.current.mode === 'visual' ? blockId : '', message: `The server refused Where element ${first.index}${blockId ? ` (${blockId})` : ''}: ${statusName(first.status)}` });
  };

  // What the pane says follows the store.
  refresh.current = () => {
    const h = handles.current;
    const entry = store.get('item');
    setModeFailure(h.modeFailure);
    if (!entry) return setState((s) => (s.phase === 'failed' ? s : { phase: 'idle' }));
    const sending = store.pending('item') || h.normalizing > 0;
    // Away: what is wanted is sent when the session is back, unless the server refused it.
    if (!store.isOnline && !(entry.failure && entry.refusedByServer))
      return setState(entry.wanted ? { phase: 'reconnecting', restoring: false, changed: h.changedInRetry } : { phase: 'idle' });
    if (entry.failure && !store.sending('item') && !(h.problem?.mode && entry.held)) {
      return setState({ phase: 'failed', code: entry.failure.code, name: entry.failure.name, text: h.problem?.text ?? '' });
    }
    if (entry.held === null && entry.wanted !== null && entry.restoring) return setState({ phase: 'reconnecting', restoring: true });
    if (entry.held !== null && !sending) {
      h.changedInRetry = false;
      return setState({ phase: 'running', monitoredItemId: h.monitoredItemId, queueSize: h.queueSize, mode: entry.held.mode, restored: h.restored });
    }
    if (entry.wanted === null && entry.held === null) return setState({ phase: 'idle' });
    setState({ phase: 'busy' });
  };

  const connected = session.connection === 'connected';
  const retrying = session.connection === 'reconnecting';
  useEffect(() => {
    const h = handles.current;
    h.subscription = 0;
    h.item = 0;
    // Connected to another server: the old server's events (and their type names) do not belong to it.
    if (connected && h.endpoint && h.endpoint !== session.endpointUrl) {
      store.clear();
      h.endpoint = '';
      log.clear();
      publish('snapshot', []);
    }
    if (connected) {
      store.sessionEnded();
      // The item made under another namespace table follows its namespaces' URIs: the notifier, the event type
      // and the ids and names of its select and where clauses. An item with a namespace gone is not created
      // again, and the pane says why; what the pane shows follows as far as it can.
      const remap = h.namespaces.moved(session.namespaces);
      const wanted = store.get('item')?.wanted;
      if (remap) {
        h.tableMoves.push(remap);
        if (wanted) {
          const moved = remapEventItem(wanted, remap);
          if (moved.lost !== null) {
            store.forget('item');
            fail(0x80340000, `The event item was not restored: ${lostNamespaceText(moved.lost)}`);
          } else {
            const ids = h.elementIds.get(wanted.whereFilterJson);
            if (ids) h.elementIds.set(moved.value.whereFilterJson, ids);
            store.want('item', moved.value);
          }
        }
        const shownId = (id: string) => {
          const mapped = remap(id.trim());
          return 'id' in mapped ? mapped.id : id;
        };
        setSettings((shown) => ({
          ...shown,
          notifier: shownId(shown.notifier),
          eventType: shownId(shown.eventType),
          fieldPaths: shown.fieldPaths.map((path) => remapFieldPath(path, remap).value),
        }));
        const where = whereNow.current;
        const text = remapWhereText(where.text, remap).value;
        const model = remapWhereModel(where.model, remap).value;
        if (text !== where.text || model !== where.model) {
          whereNow.current = { ...where, text, model };
          setWhereShown((n) => n + 1);
        }
      }
      store.sessionBegan();
    } else if (retrying) store.sessionEnded();
    else store.clear();
    refresh.current();
  }, [connected, retrying, session.resourcesGeneration]); // eslint-disable-line react-hooks/exhaustive-deps

  // Event History: a snapshot when the view asks, then every new event while it is open.
  const history = useRef({ active: false, sequence: 0 });
  const publish = useCallback(
    (kind: EventHistoryState['kind'], rows: EventRow[]) => {
      if (!history.current.active) return;
      // A message carries at most MAX_HISTORY_BATCH events: a longer snapshot goes on in appends.
      for (let start = 0; start === 0 || start < rows.length; start += MAX_HISTORY_BATCH) {
        const part = start === 0 ? kind : 'append';
        const state: EventHistoryState = {
          sequence: part === 'snapshot' ? (history.current.sequence = 0) : ++history.current.sequence,
          kind: part,
          columns: log.fieldNames,
          rows: rows.slice(start, start + MAX_HISTORY_BATCH),
          dropped: log.dropped,
          removed: log.removed,
          notifier: handles.current.notifier,
        };
        workspace('eventHistory').publishState(state);
      }
    },
    [log],
  );
  publishRef.current = publish;
  useEffect(
    () =>
      workspace('eventHistory').onAction((payload) => {
        const action = readEventHistoryAction(payload);
        if (!action) return;
        history.current.active = action.type === 'ready';
        setHistoryOpen(history.current.active);
        if (action.type === 'ready') publish('snapshot', log.rows);
      }),
    [log, publish],
  );

  // Notification items arrive one by one; the items of one batch are taken together.
  useEffect(() => {
    let pending: NotificationItem[] = [];
    const flush = () => {
      const items = pending;
      pending = [];
      const added = log.take(items, handles.current.item, handles.current.fields);
      if (added.length > 0) publish('append', added);
    };
    const onEvent = (item: NotificationItem) => {
      if (pending.length === 0) queueMicrotask(flush);
      pending.push(item);
    };
    const stopEvents = client.on('event', onEvent);
    const stopLost = client.on('resourceLost', (item) => {
      const h = handles.current;
      if (item.resource !== h.item && item.resource !== h.subscription) return;
      // The connection ended: the session's state says next whether the item comes back.
      if (isConnectionLoss(item.status)) return;
      // The server's own end of a resource carries no status: name what ended.
      const status = item.resource === h.subscription ? 0x80280000 : 0x80420000;
      if (item.resource === h.subscription) h.subscription = 0;
      h.item = 0;
      store.lost('item', { code: status, name: statusName(status) });
      setState({ phase: 'lost' });
    });
    return () => {
      stopEvents();
      stopLost();
    };
  }, [client, log, publish, store]);

  const clearHighlight = useCallback(() => setHighlight(null), []);

  const fail = (code: number, text: string) => setState({ phase: 'failed', code, name: statusName(code), text });

  const apply = async () => {
    setHighlight(null);
    const where = whereNow.current;
    if (whereProblem(where)) return;
    const h = handles.current;
    const applied = ++h.applied;
    const moves = h.tableMoves.length;
    const wanted = { ...settings, notifier: settings.notifier.trim() };
    // During the automatic retry the change is what the session's return creates: nothing goes to the server now.
    if (!store.isOnline) h.changedInRetry = true;
    h.normalizing += 1;
    refresh.current();
    let normalized: { filterJson: string; elementIds: string[] } | { code: number; name: string; message: string; blockId: string };
    try {
      // The condition goes to the server as the ContentFilter the native language compiles.
      const empty = where.mode === 'text' ? where.text.trim() === '' : where.model === null;
      if (empty) normalized = { filterJson: '', elementIds: [] };
      else {
        const answer = await client.operation<{ filterJson?: string; elementIds?: string[]; message?: string; blockId?: string }>(
          'NormalizeEventWhere',
          where.mode === 'text' ? { query: where.text } : { model: where.model },
        );
        normalized = isGood(answer.status)
          ? { filterJson: answer.result?.filterJson ?? '', elementIds: answer.result?.elementIds ?? [] }
          : { code: answer.status, name: answer.statusName, message: answer.result?.message ?? answer.statusName, blockId: answer.result?.blockId ?? '' };
      }
    } catch (error) {
      normalized = { code: 0x80020000, name: 'BadInternalError', message: error instanceof Error ? error.message : String(error), blockId: '' };
    }
    h.normalizing -= 1;
    // A later Apply decides what is wanted.
    if (applied !== h.applied) return store.reconcile('item');
    if ('code' in normalized) {
      setHighlight({ blockId: normalized.blockId, message: normalized.message });
      // Refused during the retry: the item comes back as it was, and the pane says so again.
      if (!store.isOnline) {
        h.changedInRetry = false;
        store.reconcile('item');
        return refresh.current();
      }
      store.reconcile('item');
      return fail(normalized.code, normalized.message);
    }
    // A changed item keeps its mode: one that was paused stays paused.
    // `applied` tells this Apply from an earlier one with the same settings: each Apply is sent.
    let item: AppliedEventItem = { settings: wanted, whereFilterJson: normalized.filterJson, mode: store.get('item')?.wanted?.mode ?? REPORTING, applied };
    // Made under the table before a move that came while it was normalized: it follows the move as the held item did.
    for (const remap of h.tableMoves.slice(moves)) {
      const moved = remapEventItem(item, remap);
      if (moved.lost !== null) {
        store.reconcile('item');
        return fail(0x80340000, `The event item was not changed: ${lostNamespaceText(moved.lost)}`);
      }
      item = moved.value;
    }
    h.elementIds.set(item.whereFilterJson, normalized.elementIds);
    h.problem = null;
    h.endpoint = session.endpointUrl;
    store.want('item', item);
  };

  const stop = async () => {
    handles.current.problem = null;
    store.want('item', null);
    await store.settled('item');
    refresh.current();
  };

  const [pauseMode, setPauseMode] = useState<MonitoringMode>(0);
  const [modeFailure, setModeFailure] = useState<{ code: number; name: string } | null>(null);
  const setMode = async (mode: MonitoringMode) => {
    const wanted = store.get('item')?.wanted;
    if (state.phase !== 'running' || !wanted) return;
    handles.current.modeFailure = null;
    store.want('item', { ...wanted, mode });
  };

  const addField = async (text: string) => {
    setFieldError('');
    const normalized = await client.operation<{ text?: string }>('NormalizeEventOperand', { text: text.trim() });
    if (!isGood(normalized.status) || !normalized.result?.text) return setFieldError(`Invalid event field: ${normalized.statusName}`);
    const canonical = normalized.result.text;
    if (settings.fieldPaths.includes(canonical)) return setFieldError(`${canonical} is already a column`);
    if (settings.fieldPaths.length >= 64) return setFieldError('At most 64 fields');
    setSettings({ ...settings, fieldPaths: [...settings.fieldPaths, canonical] });
    setFieldDraft('');
  };


  const severityText = String(settings.minimumSeverity);
  const severityValid = settings.minimumSeverity >= 0 && settings.minimumSeverity <= MAX_SEVERITY;
  const running = state.phase === 'running';
  /** The item's monitoring mode; reporting while there is no item, as a new one starts. */
  const mode = state.phase === 'running' ? state.mode : REPORTING;
  return (
    <Box className="zenk-events-pane" sx={{ height: '100%', display: 'flex', flexDirection: 'column', bgcolor: 'background.paper' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.75, flexWrap: 'wrap' }}>
        <NamedNodeIdField
          label="Notifier"
          value={settings.notifier}
          onChange={(notifier) => setSettings({ ...settings, notifier })}
          className="zenk-events-notifier"
          width={250}
        />
        <Tooltip title="Watch the node selected in the address space">
          <span>
            <Button variant="outlined" disabled={!selectedNodeId} onClick={() => selectedNodeId && setSettings({ ...settings, notifier: selectedNodeId })}>
              Use selected
            </Button>
          </span>
        </Tooltip>
        <NamedNodeIdField
          label="Event type"
          value={settings.eventType}
          onChange={(eventType) => setSettings({ ...settings, eventType })}
          className="zenk-events-type"
          width={230}
        />
        <TextField
          label="Min. severity"
          value={severityText}
          error={!severityValid}
          onChange={(event) => {
            const n = Number(event.target.value);
            setSettings({ ...settings, minimumSeverity: Number.isInteger(n) ? n : -1 });
          }}
          slotProps={{ htmlInput: { inputMode: 'numeric', style: { fontFamily: MONO, fontSize: 12, textAlign: 'right' } } }}
          sx={{ width: 100 }}
        />
      </Box>
      {/* The item's controls and state in a row of their own, every control always there: subscribing, working
          and pausing change what they show and whether they are enabled, never where they are. */}
      <Box className="zenk-events-controls" sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, pb: 0.75, borderBottom: 1, borderColor: 'divider' }}>
        <ApplyButton
          whereValid={whereValid}
          disabled={(state.phase === 'reconnecting' ? state.restoring : !connected) || state.phase === 'busy' || !severityValid || settings.fieldPaths.length === 0}
          onClick={() => void apply()}
          // As wide as "Subscribe": turning into "Apply" moves nothing beside it.
          sx={{ minWidth: 108, flex: 'none' }}
        >
          {running || state.phase === 'reconnecting' ? 'Apply' : 'Subscribe'}
        </ApplyButton>
        <Button variant="outlined" className="zenk-events-stop" startIcon={<Stop sx={{ fontSize: 16 }} />} disabled={!running} onClick={() => void stop()}>
          Stop
        </Button>
        {/* One button that toggles in place: the mode it pauses in stays beside it, fixed while paused. */}
        <TextField
          select
          label="Pause as"
          value={mode !== REPORTING ? mode : pauseMode}
          disabled={!running || mode !== REPORTING}
          onChange={(event) => setPauseMode(Number(event.target.value) as MonitoringMode)}
          slotProps={{ select: { native: true }, htmlInput: { className: 'zenk-events-pause-mode' } }}
          sx={{ width: 120 }}
        >
          <option value={0}>Disabled</option>
          <option value={1}>Sampling</option>
        </TextField>
        <Button
          variant="outlined"
          className={`zenk-events-mode-toggle ${mode === REPORTING ? 'zenk-events-pause-item' : 'zenk-events-resume-item'}`}
          disabled={!running}
          startIcon={mode === REPORTING ? <Pause sx={{ fontSize: 16 }} /> : <PlayArrow sx={{ fontSize: 16 }} />}
          onClick={() => void setMode(mode === REPORTING ? pauseMode : REPORTING)}
          sx={{ minWidth: 136, flex: 'none' }}
        >
          {mode === REPORTING ? 'Pause item' : 'Resume item'}
        </Button>
        {/* One line that gives way: a long state is cut short, it never wraps the row. */}
        <Box className="zenk-events-state" sx={{ fontSize: 12, color: 'text.secondary', flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {modeFailure ? (
            <span className="zenk-events-mode-failure">
              <StatusText code={modeFailure.code} name={modeFailure.name} /> The monitoring mode was not changed ·{' '}
            </span>
          ) : null}
          {state.phase === 'running' ? (
            <span>
              {state.mode === REPORTING ? 'Monitoring' : `Paused (${state.mode === 0 ? 'Disabled' : 'Sampling'}): the server reports no events`} · item{' '}
              {state.monitoredItemId} · queue {state.queueSize}
              {state.restored ? ' · restored after the connection was lost' : ''}
            </span>
          ) : state.phase === 'failed' ? (
            <span>
              <StatusText code={state.code} name={state.name} /> {state.text}
            </span>
          ) : state.phase === 'lost' ? (
            'The server ended the event item'
          ) : state.phase === 'reconnecting' ? (
            state.restoring
              ? 'The connection is back: re-creating the event item…'
              : state.changed
                ? 'The connection was lost: the event item is re-created with the new settings when the automatic retry brings the session back'
                : 'The connection was lost: the event item is re-created when the automatic retry brings the session back'
          ) : state.phase === 'busy' ? (
            'Working…'
          ) : connected ? (
            'Not subscribed'
          ) : (
            'Connect to a server to receive events'
          )}
        </Box>
        {historyOpen ? (
          <Chip label="History view open" size="small" color="success" variant="outlined" className="zenk-events-history-live" sx={{ height: 22, fontSize: 11 }} />
        ) : null}
        <Button startIcon={<OpenInNew sx={{ fontSize: 16 }} />} className="zenk-events-history" onClick={() => windowAction('open-event-history')}>
          Event History
        </Button>
      </Box>
      <Box sx={{ px: 1.5, py: 0.75, borderBottom: 1, borderColor: 'divider', display: 'flex', flexDirection: 'column', gap: 0.75 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, flexWrap: 'wrap' }} className="zenk-events-fields">
          <Typography variant="subtitle2" sx={{ mr: 0.5 }}>
            Select
          </Typography>
          {settings.fieldPaths.map((path) => (
            <Chip
              key={path}
              label={path}
              size="small"
              onDelete={() => setSettings({ ...settings, fieldPaths: settings.fieldPaths.filter((p) => p !== path) })}
              sx={{ fontFamily: MONO, fontSize: 11, height: 22 }}
            />
          ))}
          <TextField
            value={fieldDraft}
            placeholder="/2:Field"
            error={Boolean(fieldError)}
            onChange={(event) => setFieldDraft(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && fieldDraft.trim()) void addField(fieldDraft);
            }}
            slotProps={{ htmlInput: { 'aria-label': 'Field to add', className: 'zenk-events-field-input' } }}
            sx={{ width: 130, '& input': { py: '2px', fontSize: 12, fontFamily: MONO } }}
          />
          <Tooltip title="Add the field as a column">
            <span>
              <IconButton size="small" aria-label="Add field" disabled={!fieldDraft.trim()} onClick={() => void addField(fieldDraft)}>
                <AddCircleOutline sx={{ fontSize: 18 }} />
              </IconButton>
            </span>
          </Tooltip>
          <Tooltip title="Fields of the event type">
            <span>
              <IconButton
                size="small"
                aria-label="Fields of the event type"
                className="zenk-events-type-fields"
                disabled={!connected}
                onClick={async (event) => {
                  const anchor = event.currentTarget;
                  const paths = await eventTypeFields((name, fields) => client.operation(name, fields), settings.eventType || BASE_EVENT_TYPE);
                  setFieldMenu({ anchor, paths });
                }}
              >
                <ListAlt sx={{ fontSize: 18 }} />
              </IconButton>
            </span>
          </Tooltip>
          <Menu anchorEl={fieldMenu?.anchor} open={fieldMenu !== null} onClose={() => setFieldMenu(null)}>
            {fieldMenu?.paths.length === 0 ? <MenuItem disabled dense>No fields found</MenuItem> : null}
            {fieldMenu?.paths.map((path) => (
              <MenuItem
                key={path}
                dense
                disabled={settings.fieldPaths.includes(path)}
                onClick={() => {
                  setFieldMenu(null);
                  void addField(path);
                }}
                sx={{ fontFamily: MONO, fontSize: 12 }}
              >
                {path}
              </MenuItem>
            ))}
          </Menu>
          {fieldError ? (
            <Typography variant="caption" color="error">
              {fieldError}
            </Typography>
          ) : null}
        </Box>
        <WhereBox key={whereShown} current={whereNow} valid={whereValid} highlight={highlight} onEdited={clearHighlight} />
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, height: 32, borderBottom: 1, borderColor: 'divider' }}>
        <Typography variant="subtitle2">Events</Typography>
        <Typography variant="caption" color="text.secondary" className="zenk-events-count">
          <EventsCount log={log} paused={paused} />
        </Typography>
        <Box sx={{ flex: 1 }} />
        <PauseClearButtons
          paused={paused !== null}
          onTogglePause={() => setPaused(paused ? null : log.rows)}
          onClear={() => {
            log.clear();
            setPaused(null);
            publish('snapshot', []);
          }}
        />
      </Box>
      <EventsTable log={log} paused={paused} fieldPaths={settings.fieldPaths} />
    </Box>
  );
}

/** A boolean the Apply button follows without the pane rendering. */
class Flag {
  private readonly listeners = new Set<() => void>();
  constructor(private value: boolean) {}
  get = (): boolean => this.value;
  set(value: boolean): void {
    if (value === this.value) return;
    this.value = value;
    this.listeners.forEach((listener) => listener());
  }
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
}

/** The pane's Apply (Subscribe) button: refused while the Where condition is not valid. */
const ApplyButton = memo(function ApplyButton({ whereValid, disabled, onClick, sx, children }: { whereValid: Flag; disabled: boolean; onClick: () => void; sx?: SxProps<Theme>; children: string }) {
  const valid = useSyncExternalStore(whereValid.subscribe, whereValid.get);
  return (
    <Button variant="contained" className="zenk-events-apply" startIcon={<PlayArrow sx={{ fontSize: 16 }} />} disabled={disabled || !valid} onClick={onClick} sx={sx}>
      {children}
    </Button>
  );
});

/**
 * The Where condition with its own state. A key sets `current` (what Apply sends) and `valid` at once, compiling
 * the text once, and renders the editor (its underline and error) as a transition, which the next key or a click
 * interrupts: on a slow machine the keys never queue up behind renders, so a click right after the last key
 * comes after it and finds Apply as that key left it. The pane and its table are not rendered by a key.
 */
const WhereBox = memo(function WhereBox({
  current,
  valid,
  highlight,
  onEdited,
}: {
  current: RefObject<WhereState>;
  valid: Flag;
  highlight: { blockId: string; message: string } | null;
  /** Called on an edit while a highlight shows. */
  onEdited: () => void;
}) {
  const [shown, setShown] = useState(() => ({ where: current.current, problem: whereProblem(current.current) }));
  const onChange = useCallback(
    (next: WhereState) => {
      const before = current.current;
      current.current = next;
      const problem = whereProblem(next);
      valid.set(problem === null);
      // A key in the text box follows as a transition; a switch of mode or an edit of a block at once.
      if (next.mode === 'text' && before.mode === 'text') startTransition(() => setShown({ where: next, problem }));
      else setShown({ where: next, problem });
      if (highlight) onEdited();
    },
    [current, valid, highlight, onEdited],
  );
  const latest = useCallback(() => current.current, [current]);
  return <WhereEditor value={shown.where} problem={shown.problem} highlight={highlight} onChange={onChange} latest={latest} />;
});

/**
 * The log's version, followed as a transition: arriving events render the table and its count, which a key or a
 * click interrupts, never the rest of the pane.
 */
function useLogVersion(log: EventLog): number {
  const [version, setVersion] = useState(log.getVersion);
  useEffect(() => {
    setVersion(log.getVersion());
    return log.subscribe(() => startTransition(() => setVersion(log.getVersion())));
  }, [log]);
  return version;
}

const EventsCount = memo(function EventsCount({ log, paused }: { log: EventLog; paused: EventRow[] | null }) {
  useLogVersion(log);
  return (
    <>
      {(paused ?? log.rows).length} events{log.dropped > 0 ? ` · ${log.dropped} dropped by the workbench` : ''}
    </>
  );
});

/** The table re-renders only when its rows or columns change, not on each key typed in the pane's fields. */
const EventsTable = memo(function EventsTable({ log, paused, fieldPaths }: { log: EventLog; paused: EventRow[] | null; fieldPaths: string[] }) {
  useLogVersion(log);
  const rows = paused ?? log.rows;
  const nodeNames = useNodeNames();
  const namesVersion = nodeNames.getVersion();
  const fieldNames = log.fieldNames;
  const columns = useMemo(
    () => eventColumns(fieldNames.length ? fieldNames : fieldPaths, (id) => nodeNames.nameOf(id)),
    [fieldNames, fieldPaths, nodeNames, namesVersion],
  );
  const removed = log.removed;
  return (
    <Box sx={{ flex: 1, minHeight: 120 }}>
      <PagedDataGrid
        follow
        bound={{ limit: MAX_EVENTS, removed }}
        className="zenk-events-table"
        rows={rows}
        columns={columns}
        rowHeight={ROW_HEIGHT}
        columnHeaderHeight={HEADER_HEIGHT}
        disableColumnMenu
        disableRowSelectionOnClick
        sx={EVENT_TABLE_SX}
      />
    </Box>
  );
});

/** An event table's look: monospace fields, severities in their band's colour. */
export const EVENT_TABLE_SX = {
  border: 0,
  fontSize: 12,
  '& .zenk-mono': { fontFamily: MONO },
  '& .zenk-severity': { fontWeight: 600 },
  ...Object.fromEntries(SEVERITY_BANDS.map((band) => [`& .zenk-severity-${band}`, { color: `zenk.severity.${band}` }])),
} as const;
