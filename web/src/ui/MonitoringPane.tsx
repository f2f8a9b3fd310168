// The Monitoring tab: subscriptions, data-change items with their settings, live values, and the trend of
// the monitored node shortcuts. Items come from a drag out of the tree, the node shortcuts or typed node ids.
import Add from '@mui/icons-material/Add';
import DeleteOutlineOutlined from '@mui/icons-material/DeleteOutlineOutlined';
import EditOutlined from '@mui/icons-material/EditOutlined';
import OpenInNew from '@mui/icons-material/OpenInNew';
import StarBorder from '@mui/icons-material/StarBorder';
import {
  Box,
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  IconButton,
  MenuItem,
  Switch,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type DragEvent } from 'react';
import { windowAction } from '../lib/host';
import {
  checkItemSettings,
  checkSubscriptionSettings,
  DEADBAND_NAMES,
  DEFAULT_ITEM,
  DEFAULT_SUBSCRIPTION,
  hasErrors,
  MODE_NAMES,
  type DeadbandType,
  type ItemSettings,
  type MonitoringMode,
  type SubscriptionSettings,
} from '../lib/monitoring';
import { NamespaceTable } from '../lib/namespace-table';
import { MonitoringModel, resourceTransition, restoreProblemText, type Failure, type ItemEntry, type NodeToMonitor, type SubscriptionEntry } from '../lib/monitoring-model';
import { isNodeDrag, readNodeDrag } from '../lib/node-drag';
import { NotificationGaps, readNotificationGap } from '../lib/notification-gaps';
import type { Shortcut } from '../lib/shortcuts';
import { workspace } from '../lib/workspace';
import { useServices, useSession, windowServices, type WindowServices } from './context';
import { HeldTextField, useHeldText, useHeldValue } from './HeldText';
import { LiveTable, type LiveTableItem } from './LiveTable';
import { StatusText } from './StatusChip';
import { MONO } from './theme';
import type { Theme } from '@mui/material/styles';
import { TrendChart, type TrendSeries } from './TrendChart';

/** Node class of variables: the nodes whose value an item watches. */
const VARIABLE_CLASS = 2;
/** The Data Changes window gets the item list at most this often while it changes. */
const WORKSPACE_PUBLISH_MS = 500;
/** Node ids one add takes from the text field. */
const NODE_ID_LIST_LIMIT = 20_000;

const models = new WeakMap<WindowServices, MonitoringModel>();
const gapNotices = new WeakMap<WindowServices, NotificationGaps>();

/** The window's notice of notification messages the server could not deliver. */
function notificationGaps(services: WindowServices): NotificationGaps {
  let gaps = gapNotices.get(services);
  if (!gaps) gapNotices.set(services, (gaps = new NotificationGaps()));
  return gaps;
}

/** The window's monitoring model, wired to the bridge on first use. */
export function monitoringModel(services: WindowServices = windowServices()): MonitoringModel {
  const existing = models.get(services);
  if (existing) return existing;
  const { client, session } = services;
  const model = new MonitoringModel(client, () => client.handles.take());
  client.onBatch('dataChange', (items) => model.onDataChanges(items));
  client.on('resourceLost', (item) => {
    if (typeof item.resource === 'number') model.onResourceLost(item.resource, typeof item.status === 'number' ? item.status : 0);
  });
  const gaps = notificationGaps(services);
  client.on('notificationsLost', (item) => {
    const gap = readNotificationGap(item);
    if (gap) gaps.report(gap);
  });
  // The native side forgets subscriptions and items with the connection's resources. Across an automatic
  // reconnect the page keeps them and re-creates them when the session is back; otherwise they go.
  let previous = session.getState();
  const namespaces = new NamespaceTable();
  namespaces.moved(previous.namespaces);
  session.subscribe(() => {
    const state = session.getState();
    const transition = resourceTransition(previous, state);
    previous = state;
    if (transition === 'suspend') model.suspend();
    else if (transition === 'restore') {
      // Ids of items made under another namespace table follow their URIs before anything is sent.
      const remap = namespaces.moved(state.namespaces);
      if (remap) model.remapNodeIds(remap);
      void model.restore();
    }
    else if (transition === 'drop' && (model.subscriptions.size > 0 || model.items.size > 0 || model.restoreProblems.length > 0)) model.reset();
    if (transition === 'drop') gaps.clear();
  });
  // The Data Changes window shows the items and may remove them.
  let publishTimer: ReturnType<typeof setTimeout> | null = null;
  let publishedVersion = -1;
  model.subscribe(() => {
    if (publishTimer !== null || model.structureVersion === publishedVersion) return;
    publishTimer = setTimeout(() => {
      publishTimer = null;
      publishedVersion = model.structureVersion;
      workspace('monitoring').publishState(model.workspaceState());
    }, WORKSPACE_PUBLISH_MS);
  });
  workspace('monitoring').onAction((payload) => {
    const action = payload as { type?: unknown; items?: unknown };
    if (action?.type === 'remove' && Array.isArray(action.items))
      void model.removeItems(action.items.filter((h): h is number => typeof h === 'number'));
  });
  models.set(services, model);
  return model;
}

function useModel() {
  const model = monitoringModel(useServices());
  useSyncExternalStore(model.subscribe, model.getVersion);
  return model;
}

/** The width of the selected item's name in the item editor. */
const ITEM_NAME_WIDTH = 160;

/** Node ids typed or pasted: one per line, or separated by commas or spaces before the next id's start (a space
 * inside a string id, "ns=2;s=Feed Pump", stays in it). */
export function splitNodeIds(text: string): string[] {
  return text
    .split(/\r?\n|\s*,\s*(?=(?:ns|nsu|i|s|g|b)=)|\s+(?=(?:ns|nsu)=)/)
    .map((part) => part.trim())
    .filter((part) => part.length > 0)
    .slice(0, NODE_ID_LIST_LIMIT);
}

type Form<T> = { [K in keyof T]: string };
const toForm = <T extends object>(value: T): Form<T> =>
  Object.fromEntries(Object.entries(value).map(([k, v]) => [k, String(v)])) as Form<T>;

function itemFromForm(form: Form<ItemSettings>): ItemSettings {
  return {
    samplingInterval: Number(form.samplingInterval),
    queueSize: Number(form.queueSize),
    discardOldest: form.discardOldest === 'true',
    deadbandType: Number(form.deadbandType) as DeadbandType,
    deadbandValue: Number(form.deadbandValue || 0),
    monitoringMode: Number(form.monitoringMode) as MonitoringMode,
  };
}

function subscriptionFromForm(form: Form<SubscriptionSettings>): SubscriptionSettings {
  return {
    publishingInterval: Number(form.publishingInterval),
    lifetimeCount: Number(form.lifetimeCount),
    maxKeepAliveCount: Number(form.maxKeepAliveCount),
    maxNotificationsPerPublish: Number(form.maxNotificationsPerPublish),
    priority: Number(form.priority),
    publishingEnabled: form.publishingEnabled === 'true',
  };
}

const numberField = { htmlInput: { style: { fontFamily: MONO, textAlign: 'right' as const }, inputMode: 'decimal' as const } };

/** Sampling, queue, discard-oldest, deadband and mode fields of an item form. */
function ItemSettingsFields({ form, onChange, className }: { form: Form<ItemSettings>; onChange(form: Form<ItemSettings>): void; className: string }) {
  const errors = checkItemSettings(itemFromForm(form));
  const set = (key: keyof ItemSettings, value: string) => onChange({ ...form, [key]: value });
  return (
    <Box className={className} sx={{ display: 'flex', gap: 1, alignItems: 'flex-start', flexWrap: 'wrap' }}>
      <TextField label="Sampling ms" value={form.samplingInterval} onChange={(e) => set('samplingInterval', e.target.value)} error={!!errors.samplingInterval} helperText={errors.samplingInterval} sx={{ width: 92 }} slotProps={numberField} />
      <TextField label="Queue" value={form.queueSize} onChange={(e) => set('queueSize', e.target.value)} error={!!errors.queueSize} helperText={errors.queueSize} sx={{ width: 72 }} slotProps={numberField} />
      <FormControlLabel
        sx={{ mr: 0, height: 30 }}
        control={<Checkbox size="small" checked={form.discardOldest === 'true'} onChange={(e) => set('discardOldest', String(e.target.checked))} />}
        label={<Typography variant="body2">Discard oldest</Typography>}
      />
      <TextField select label="Deadband" value={form.deadbandType} onChange={(e) => set('deadbandType', e.target.value)} sx={{ width: 108 }}>
        {Object.entries(DEADBAND_NAMES).map(([value, name]) => (
          <MenuItem key={value} value={value}>
            {name}
          </MenuItem>
        ))}
      </TextField>
      <TextField
        label={form.deadbandType === '2' ? 'Deadband %' : 'Deadband'}
        value={form.deadbandValue}
        disabled={form.deadbandType === '0'}
        onChange={(e) => set('deadbandValue', e.target.value)}
        error={!!errors.deadbandValue}
        helperText={errors.deadbandValue}
        sx={{ width: 84 }}
        slotProps={numberField}
      />
      <TextField select label="Mode" value={form.monitoringMode} onChange={(e) => set('monitoringMode', e.target.value)} sx={{ width: 124 }}>
        {Object.entries(MODE_NAMES).map(([value, name]) => (
          <MenuItem key={value} value={value}>
            {name}
          </MenuItem>
        ))}
      </TextField>
    </Box>
  );
}

function SubscriptionDialog(props: { entry: SubscriptionEntry | null; open: boolean; onClose(): void; onSave(settings: SubscriptionSettings): Promise<Failure | null> }) {
  const [form, setForm] = useState(toForm(DEFAULT_SUBSCRIPTION));
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!props.open) return;
    const base = props.entry ? { ...props.entry.settings, ...(props.entry.revised ?? {}) } : DEFAULT_SUBSCRIPTION;
    setForm(toForm({ ...DEFAULT_SUBSCRIPTION, ...Object.fromEntries(Object.keys(DEFAULT_SUBSCRIPTION).map((k) => [k, base[k as keyof SubscriptionSettings]])) }));
    setFailure(null);
  }, [props.open, props.entry]);
  const settings = subscriptionFromForm(form);
  const errors = checkSubscriptionSettings(settings);
  const field = (key: keyof SubscriptionSettings, label: string) => (
    <TextField label={label} value={form[key]} onChange={(e) => setForm({ ...form, [key]: e.target.value })} error={!!errors[key]} helperText={errors[key]} slotProps={numberField} />
  );
  const save = async () => {
    setBusy(true);
    const result = await props.onSave(settings);
    setBusy(false);
    if (result) setFailure(result);
    else props.onClose();
  };
  return (
    <Dialog open={props.open} onClose={props.onClose} className="zenk-subscription-dialog" maxWidth="xs" fullWidth>
      <DialogTitle sx={{ fontSize: 15 }}>{props.entry ? 'Subscription settings' : 'New subscription'}</DialogTitle>
      <DialogContent sx={{ display: 'flex', flexDirection: 'column', gap: 1.5, pt: '8px !important' }}>
        {field('publishingInterval', 'Publishing interval ms')}
        {field('lifetimeCount', 'Lifetime count')}
        {field('maxKeepAliveCount', 'Max keep-alive count')}
        {field('maxNotificationsPerPublish', 'Max notifications per publish (0: no limit)')}
        {field('priority', 'Priority')}
        <FormControlLabel
          control={<Switch size="small" checked={form.publishingEnabled === 'true'} onChange={(e) => setForm({ ...form, publishingEnabled: String(e.target.checked) })} />}
          label="Publishing enabled"
        />
        {failure ? <StatusText code={failure.code} name={failure.name} /> : null}
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose}>Cancel</Button>
        <Button variant="contained" disabled={busy || hasErrors(errors)} onClick={() => void save()}>
          {props.entry ? 'Apply' : 'Create'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

const tableItem = (item: ItemEntry): LiveTableItem => ({
  handle: item.handle,
  nodeId: item.nodeId,
  displayName: item.displayName,
  samplingInterval: item.revised?.samplingInterval ?? item.settings.samplingInterval,
  queueSize: item.revised?.queueSize ?? item.settings.queueSize,
  deadbandType: item.revised?.deadbandType ?? item.settings.deadbandType,
  deadbandValue: item.revised?.deadbandValue ?? item.settings.deadbandValue,
  monitoringMode: item.revised?.monitoringMode ?? item.settings.monitoringMode,
  error: item.error,
  pending: item.state === 'creating' || item.state === 'restoring',
});

const subscriptionLabel = (s: SubscriptionEntry, index: number) =>
  `Subscription ${index + 1} · ${s.revised?.publishingInterval ?? s.settings.publishingInterval} ms` +
  (s.revised ? ` · id ${s.revised.subscriptionId}` : '') +
  (s.state === 'lost' ? ' · lost' : s.state === 'creating' ? ' · creating' : s.state === 'restoring' ? ' · restoring' : s.state === 'failed' ? ' · not restored' : '');

/** Nodes the rest of the window asks the pane to monitor ("Monitor" in the tree or the node details). */
export interface MonitorRequest {
  nodes: NodeToMonitor[];
}
/** Requests already acted on: a pane mounted again does not add their nodes a second time. */
const handledRequests = new WeakSet<MonitorRequest>();

export function MonitoringPane({ shortcuts, request = null }: { shortcuts: readonly Shortcut[]; request?: MonitorRequest | null }) {
  const model = useModel();
  const session = useSession();
  const subscriptions = model.getSubscriptions();
  const items = model.getItems();
  const [current, setCurrent] = useState<number | null>(null);
  const [dialog, setDialog] = useState<'new' | 'edit' | null>(null);
  const nodeIds = useHeldText();
  const hasNodeIds = useHeldValue(nodeIds, (text) => text.trim() !== '');
  const [addForm, setAddForm] = useState(toForm(DEFAULT_ITEM));
  const [editForm, setEditForm] = useState(toForm(DEFAULT_ITEM));
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [failure, setFailure] = useState<Failure | { code: number; name: string; text: string } | null>(null);
  const [dropping, setDropping] = useState(false);
  const creating = useRef<Promise<SubscriptionEntry | null> | null>(null);
  const connected = session.connection === 'connected';
  // During the automatic retry an add is queued: the session's return creates it.
  const canAdd = connected || session.connection === 'reconnecting';
  // A banner about the session that ended says nothing of the next one.
  useEffect(() => setFailure(null), [model.connectionEpoch]);
  const restoreText = restoreProblemText(model.restoreProblems);
  const gaps = notificationGaps(useServices());
  useSyncExternalStore(gaps.subscribe, gaps.getVersion);
  const gapText = gaps.text((handle) => {
    const index = subscriptions.findIndex((s) => s.handle === handle);
    return index >= 0 ? String(index + 1) : String(handle);
  });

  const subscription = subscriptions.find((s) => s.handle === current) ?? subscriptions.find((s) => s.state !== 'failed') ?? null;
  const rows = useMemo(() => items.map(tableItem), [items]);
  const selectedItems = items.filter((item) => selected.has(item.handle));
  const first = selectedItems[0];

  // The edit form follows the first selected item.
  useEffect(() => {
    if (first) setEditForm(toForm({ ...first.settings, ...(first.revised ? { samplingInterval: first.revised.samplingInterval, queueSize: first.revised.queueSize, discardOldest: first.revised.discardOldest, deadbandType: first.revised.deadbandType, deadbandValue: first.revised.deadbandValue, monitoringMode: first.revised.monitoringMode } : {}) }));
  }, [first?.handle, first?.revised]); // eslint-disable-line react-hooks/exhaustive-deps

  // Trends: the monitored items of node shortcuts.
  const trendSeries: TrendSeries[] = useMemo(() => {
    const ids = new Set(shortcuts.map((s) => s.nodeId));
    return items.filter((item) => ids.has(item.nodeId) && item.state !== 'failed').map((item) => ({ handle: item.handle, name: item.displayName }));
  }, [items, shortcuts]);
  useEffect(() => model.live.setTrended(trendSeries.map((s) => s.handle)), [model, trendSeries]);

  const report = (result: Failure | null) => setFailure(result);
  const fail = (error: unknown) => setFailure({ code: 0x80ab0000, name: 'BadInvalidArgument', text: error instanceof Error ? error.message : String(error) });

  /** The chosen subscription, or a new one with the default settings, which is then the one shown. Adds made
   * while that one is being created wait for it instead of making another. */
  const targetSubscription = async (): Promise<SubscriptionEntry | null> => {
    if (creating.current) return creating.current;
    if (subscription && subscription.state !== 'failed') return subscription;
    creating.current = model.createSubscription(DEFAULT_SUBSCRIPTION).then((created) => {
      creating.current = null;
      if (created.state === 'failed') {
        setFailure(created.error);
        return null;
      }
      setCurrent(created.handle);
      return created;
    });
    return creating.current;
  };

  const add = async (nodes: { nodeId: string; displayName?: string }[]) => {
    if (nodes.length === 0) return;
    const settings = itemFromForm(addForm);
    if (hasErrors(checkItemSettings(settings))) return fail(new Error('Correct the item settings first'));
    setFailure(null);
    const target = await targetSubscription();
    if (!target) return;
    try {
      const created = await model.addItems(target.handle, nodes, settings);
      const refused = created.find((item) => item.state === 'failed');
      if (refused?.error) setFailure({ ...refused.error, text: `${created.filter((i) => i.state === 'failed').length} of ${created.length} items were refused (${refused.nodeId})` });
    } catch (error) {
      fail(error);
    }
  };

  const addTyped = () => {
    const ids = splitNodeIds(nodeIds.get());
    if (ids.length === 0) return;
    nodeIds.set('');
    void add(ids.map((nodeId) => ({ nodeId })));
  };

  const addShortcuts = () => {
    const monitored = new Set(items.map((item) => item.nodeId));
    void add(shortcuts.filter((s) => s.nodeClass === VARIABLE_CLASS && !monitored.has(s.nodeId)).map((s) => ({ nodeId: s.nodeId, displayName: s.displayName })));
  };

  const remove = async (handles: number[]) => {
    setSelected(new Set());
    report(await model.removeItems(handles));
  };

  const apply = async () => {
    const settings = itemFromForm(editForm);
    const results = await Promise.all(selectedItems.map((item) => model.modifyItem(item.handle, settings)));
    report(results.find((r) => r !== null) ?? null);
  };

  // A node asked for from elsewhere is added with the pane's settings; one monitored already is shown instead.
  useEffect(() => {
    if (!request || handledRequests.has(request)) return;
    handledRequests.add(request);
    if (!connected) return;
    const monitored = new Map(items.filter((item) => item.state !== 'failed').map((item) => [item.nodeId, item.handle]));
    const known = request.nodes.flatMap((node) => monitored.get(node.nodeId) ?? []);
    if (known.length > 0) setSelected(new Set(known));
    void add(request.nodes.filter((node) => !monitored.has(node.nodeId)));
  }, [request]); // eslint-disable-line react-hooks/exhaustive-deps

  const onDrop = (event: DragEvent) => {
    setDropping(false);
    const node = readNodeDrag(event.dataTransfer);
    if (!node) return;
    event.preventDefault();
    if (node.nodeClass !== 0 && node.nodeClass !== VARIABLE_CLASS) return fail(new Error(`${node.displayName} is not a variable`));
    void add([{ nodeId: node.nodeId, displayName: node.displayName }]);
  };

  const editErrors = checkItemSettings(itemFromForm(editForm));
  return (
    <Box
      className="zenk-monitoring-pane"
      onDragOver={(event) => {
        if (!isNodeDrag(event.dataTransfer)) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = 'copy';
        setDropping(true);
      }}
      onDragLeave={() => setDropping(false)}
      onDrop={onDrop}
      sx={{ height: '100%', display: 'flex', flexDirection: 'column', minHeight: 0, outline: dropping ? (t: Theme) => `2px dashed ${t.palette.zenk.focus}` : 'none', outlineOffset: -3 }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.75, borderBottom: 1, borderColor: 'divider', flex: 'none' }}>
        <TextField
          select
          label="Subscription"
          value={subscription?.handle ?? ''}
          onChange={(e) => setCurrent(Number(e.target.value))}
          sx={{ width: 300 }}
          className="zenk-subscription-select"
          disabled={subscriptions.length === 0}
        >
          {subscriptions.map((s, index) => (
            <MenuItem key={s.handle} value={s.handle}>
              {subscriptionLabel(s, index)}
            </MenuItem>
          ))}
        </TextField>
        <Button variant="outlined" startIcon={<Add />} disabled={!connected} onClick={() => setDialog('new')} className="zenk-new-subscription">
          New
        </Button>
        <Tooltip title="Subscription settings">
          <span>
            <IconButton size="small" aria-label="Subscription settings" disabled={!subscription || subscription.state === 'creating'} onClick={() => setDialog('edit')}>
              <EditOutlined fontSize="small" />
            </IconButton>
          </span>
        </Tooltip>
        <FormControlLabel
          sx={{ ml: 0 }}
          control={
            <Switch
              size="small"
              checked={subscription?.settings.publishingEnabled ?? false}
              // As the subscription dialog: a change while the session is away is kept and sent when it is back.
              disabled={!subscription || subscription.state === 'creating'}
              onChange={(e) => subscription && void model.setPublishing(subscription.handle, e.target.checked).then(report)}
            />
          }
          label={<Typography variant="body2">Publishing</Typography>}
        />
        <Tooltip title="Delete the subscription and its items">
          <span>
            <IconButton size="small" aria-label="Delete subscription" disabled={!subscription} onClick={() => subscription && void model.deleteSubscription(subscription.handle).then(report)}>
              <DeleteOutlineOutlined fontSize="small" />
            </IconButton>
          </span>
        </Tooltip>
        {subscription?.error ? <StatusText code={subscription.error.code} name={subscription.error.name} /> : null}
        <Box sx={{ flex: 1 }} />
        <Typography variant="body2" color="text.secondary" className="zenk-monitoring-count">
          {items.length} {items.length === 1 ? 'item' : 'items'}
        </Typography>
        <Button startIcon={<OpenInNew />} onClick={() => windowAction('open-datachange')} className="zenk-detach-datachange">
          Data Changes
        </Button>
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1, px: 1.5, py: 0.75, borderBottom: 1, borderColor: 'divider', flex: 'none', flexWrap: 'wrap' }}>
        <HeldTextField
          held={nodeIds}
          label="Node ids"
          placeholder="ns=2;s=Temperature"
          title="One node id per line; variables also drop here from the address space"
          multiline
          maxRows={1}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              addTyped();
            }
          }}
          className="zenk-add-node-ids"
          sx={{ flex: '1 1 150px', minWidth: 140, maxWidth: 320 }}
          slotProps={{ htmlInput: { style: { fontFamily: MONO, fontSize: 12 } } }}
        />
        <ItemSettingsFields form={addForm} onChange={setAddForm} className="zenk-add-settings" />
        <Button variant="contained" disabled={!canAdd || !hasNodeIds} onClick={addTyped} className="zenk-add-items" sx={{ height: 30 }}>
          Add
        </Button>
        <Tooltip title="Monitor every variable among the node shortcuts; their values are drawn in the trend">
          <span>
            <Button variant="outlined" startIcon={<StarBorder />} disabled={!connected || !shortcuts.some((s) => s.nodeClass === VARIABLE_CLASS)} onClick={addShortcuts} sx={{ height: 30 }}>
              Shortcuts
            </Button>
          </span>
        </Tooltip>
      </Box>
      {failure ? (
        <Box className="zenk-monitoring-error" sx={{ px: 1.5, py: 0.5, fontSize: 12, bgcolor: 'zenk.errorBand', borderBottom: 1, borderColor: 'divider', flex: 'none' }}>
          <StatusText code={failure.code} name={failure.name} /> {'text' in failure ? failure.text : ''}
        </Box>
      ) : null}
      {model.restoring ? (
        <Box className="zenk-monitoring-restoring" sx={{ px: 1.5, py: 0.5, fontSize: 12, bgcolor: 'zenk.warningBand', borderBottom: 1, borderColor: 'divider', flex: 'none' }}>
          The connection was lost; the subscriptions and items are re-created when the automatic retry brings the session back.
        </Box>
      ) : null}
      {gapText ? (
        <Box className="zenk-monitoring-gaps" sx={{ px: 1.5, py: 0.5, fontSize: 12, bgcolor: 'zenk.warningBand', borderBottom: 1, borderColor: 'divider', flex: 'none' }}>
          {gapText}{' '}
          <Button size="small" onClick={() => gaps.clear()}>
            Dismiss
          </Button>
        </Box>
      ) : null}
      {restoreText ? (
        <Box className="zenk-monitoring-restore-problems" sx={{ px: 1.5, py: 0.5, fontSize: 12, bgcolor: 'zenk.errorBand', borderBottom: 1, borderColor: 'divider', flex: 'none' }}>
          {restoreText}
        </Box>
      ) : null}
      <Box sx={{ flex: 1, minHeight: 0 }}>
        {items.length === 0 ? (
          <Box className="zenk-empty-pane" sx={{ p: 3, color: 'text.secondary' }}>
            <Typography>
              {connected
                ? 'Type node ids above and press Add, drag variables here from the address space, choose Monitor in the tree’s menu or in a variable’s details, or monitor the node shortcuts. The first item makes a subscription with the default settings.'
                : 'Connect to an OPC UA server to monitor values.'}
            </Typography>
          </Box>
        ) : (
          <LiveTable items={rows} live={model.live} selected={selected} onSelect={setSelected} onRemove={(handles) => void remove(handles)} />
        )}
      </Box>
      {selectedItems.length > 0 ? (
        <Box className="zenk-item-settings" sx={{ display: 'flex', alignItems: 'flex-start', gap: 1, px: 1.5, py: 0.75, borderTop: 1, borderColor: 'divider', flex: 'none', flexWrap: 'wrap' }}>
          {/* A fixed width: the fields after the name stay in place whichever item is selected. */}
          <Typography variant="body2" className="zenk-item-settings-name" sx={{ fontWeight: 600, lineHeight: '40px', mr: 0.5, width: ITEM_NAME_WIDTH, flex: 'none' }} noWrap title={first?.nodeId}>
            {selectedItems.length === 1 ? first?.displayName : `${selectedItems.length} items`}
          </Typography>
          <ItemSettingsFields form={editForm} onChange={setEditForm} className="zenk-edit-settings" />
          <Button
            variant="contained"
            disabled={hasErrors(editErrors) || selectedItems.some((i) => i.state !== 'restoring' && (i.busy || i.state !== 'ready'))}
            onClick={() => void apply()}
            className="zenk-apply-settings"
            sx={{ height: 30 }}
          >
            Apply
          </Button>
          {selectedItems.some((i) => i.state === 'restoring') ? (
            <Typography variant="caption" color="text.secondary" className="zenk-apply-restoring" sx={{ lineHeight: '40px' }}>
              Applied settings are kept and sent when the automatic retry brings the session back
            </Typography>
          ) : null}
          <Tooltip title="Remove the selected items (Delete)">
            <IconButton color="error" aria-label="Remove" onClick={() => void remove(selectedItems.map((i) => i.handle))} className="zenk-remove-items">
              <DeleteOutlineOutlined fontSize="small" />
            </IconButton>
          </Tooltip>
        </Box>
      ) : null}
      {trendSeries.length > 0 ? (
        <Box sx={{ height: 190, flex: 'none', borderTop: 1, borderColor: 'divider' }}>
          <TrendChart series={trendSeries} live={model.live} />
        </Box>
      ) : null}
      <SubscriptionDialog
        open={dialog !== null}
        entry={dialog === 'edit' ? subscription : null}
        onClose={() => setDialog(null)}
        onSave={async (settings) => {
          if (dialog === 'edit' && subscription) return model.modifySubscription(subscription.handle, settings);
          const created = await model.createSubscription(settings);
          if (created.state === 'failed') return created.error;
          setCurrent(created.handle);
          return null;
        }}
      />
    </Box>
  );
}
