// Subscriptions and data-change items as the page asks for them: their settings with the checks made before
// any request is sent, the operation fields, the revised values of the answers and the decoding of a sample.
import { readDataValueMeta, readVariant, builtinTypeName, formatScalar } from './value-forms';
import { statusName } from './status-code';

export type DeadbandType = 0 | 1 | 2;
export type MonitoringMode = 0 | 1 | 2;

export const DEADBAND_NAMES: Record<DeadbandType, string> = { 0: 'None', 1: 'Absolute', 2: 'Percent' };
export const MODE_NAMES: Record<MonitoringMode, string> = { 0: 'Disabled', 1: 'Sampling', 2: 'Reporting' };

export interface SubscriptionSettings {
  publishingInterval: number;
  lifetimeCount: number;
  maxKeepAliveCount: number;
  maxNotificationsPerPublish: number;
  priority: number;
  publishingEnabled: boolean;
}

export interface ItemSettings {
  samplingInterval: number;
  queueSize: number;
  discardOldest: boolean;
  deadbandType: DeadbandType;
  deadbandValue: number;
  monitoringMode: MonitoringMode;
}

export const DEFAULT_SUBSCRIPTION: SubscriptionSettings = {
  publishingInterval: 500,
  lifetimeCount: 600,
  maxKeepAliveCount: 10,
  maxNotificationsPerPublish: 0,
  priority: 0,
  publishingEnabled: true,
};

export const DEFAULT_ITEM: ItemSettings = {
  samplingInterval: 250,
  queueSize: 1,
  discardOldest: true,
  deadbandType: 0,
  deadbandValue: 0,
  monitoringMode: 2,
};

const UINT32_MAX = 0xffffffff;
const PRIORITY_MAX = 255;
const PERCENT_MAX = 100;
/** Value attribute: the only attribute a data-change item of this pane watches. */
export const VALUE_ATTRIBUTE = 13;
/** TimestampsToReturn Both: the table shows source and server time. */
export const TIMESTAMPS_BOTH = 2;
/** DataChangeTrigger StatusValue, the one the native side always uses. */
const TRIGGER_STATUS_VALUE = 1;

const isCount = (value: number, max = UINT32_MAX) => Number.isInteger(value) && value >= 0 && value <= max;

/** What is wrong with the settings, by field; empty when they can be sent. */
export function checkSubscriptionSettings(s: SubscriptionSettings): Partial<Record<keyof SubscriptionSettings, string>> {
  const errors: Partial<Record<keyof SubscriptionSettings, string>> = {};
  if (!Number.isFinite(s.publishingInterval) || s.publishingInterval < 0)
    errors.publishingInterval = 'A publishing interval is 0 ms or more';
  if (!isCount(s.lifetimeCount)) errors.lifetimeCount = `A lifetime count is a whole number from 0 to ${UINT32_MAX}`;
  if (!isCount(s.maxKeepAliveCount)) errors.maxKeepAliveCount = `A keep-alive count is a whole number from 0 to ${UINT32_MAX}`;
  if (!isCount(s.maxNotificationsPerPublish))
    errors.maxNotificationsPerPublish = `Notifications per publish is a whole number from 0 (no limit) to ${UINT32_MAX}`;
  if (!isCount(s.priority, PRIORITY_MAX)) errors.priority = `A priority is a whole number from 0 to ${PRIORITY_MAX}`;
  return errors;
}

/** What is wrong with the settings, by field; empty when they can be sent. */
export function checkItemSettings(s: ItemSettings): Partial<Record<keyof ItemSettings, string>> {
  const errors: Partial<Record<keyof ItemSettings, string>> = {};
  if (!Number.isFinite(s.samplingInterval)) errors.samplingInterval = 'A sampling interval is a number of milliseconds';
  if (!isCount(s.queueSize)) errors.queueSize = `A queue size is a whole number from 0 to ${UINT32_MAX}`;
  if (!(s.deadbandType in DEADBAND_NAMES)) errors.deadbandType = 'The deadband is None, Absolute or Percent';
  else if (!Number.isFinite(s.deadbandValue) || s.deadbandValue < 0) errors.deadbandValue = 'A deadband is 0 or more';
  else if (s.deadbandType === 2 && s.deadbandValue > PERCENT_MAX) errors.deadbandValue = 'A percent deadband is at most 100';
  if (!(s.monitoringMode in MODE_NAMES)) errors.monitoringMode = 'The mode is Disabled, Sampling or Reporting';
  return errors;
}

export const hasErrors = (errors: object): boolean => Object.keys(errors).length > 0;

export function createSubscriptionFields(handle: number, s: SubscriptionSettings): Record<string, unknown> {
  return {
    subscription: handle,
    requestedPublishingInterval: s.publishingInterval,
    requestedLifetimeCount: s.lifetimeCount,
    requestedMaxKeepAliveCount: s.maxKeepAliveCount,
    maxNotificationsPerPublish: s.maxNotificationsPerPublish,
    publishingEnabled: s.publishingEnabled,
    priority: s.priority,
  };
}

export function modifySubscriptionFields(handle: number, s: SubscriptionSettings): Record<string, unknown> {
  const { publishingEnabled: _, ...fields } = createSubscriptionFields(handle, s);
  return fields;
}

function requestedParameters(s: ItemSettings): Record<string, unknown> {
  return {
    samplingInterval: s.samplingInterval,
    filter: { trigger: TRIGGER_STATUS_VALUE, deadbandType: s.deadbandType, deadbandValue: s.deadbandType === 0 ? 0 : s.deadbandValue },
    queueSize: s.queueSize,
    discardOldest: s.discardOldest,
  };
}

export function createItemFields(subscription: number, item: number, nodeId: string, s: ItemSettings): Record<string, unknown> {
  return {
    subscription,
    timestampsToReturn: TIMESTAMPS_BOTH,
    monitoredItem: item,
    itemToMonitor: { nodeId, attributeId: VALUE_ATTRIBUTE },
    monitoringMode: s.monitoringMode,
    requestedParameters: requestedParameters(s),
  };
}

export function modifyItemFields(subscription: number, item: number, s: ItemSettings): Record<string, unknown> {
  return { subscription, timestampsToReturn: TIMESTAMPS_BOTH, monitoredItem: item, requestedParameters: requestedParameters(s) };
}

/** The subscription as the server revised it. */
export interface RevisedSubscription {
  subscriptionId: number;
  publishingEnabled: boolean;
  publishingInterval: number;
  lifetimeCount: number;
  maxKeepAliveCount: number;
  maxNotificationsPerPublish: number;
  priority: number;
}

/** The item as the server revised it. */
export interface RevisedItem {
  monitoredItemId: number;
  samplingInterval: number;
  queueSize: number;
  discardOldest: boolean;
  deadbandType: DeadbandType;
  deadbandValue: number;
  monitoringMode: MonitoringMode;
}

const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/** A subscription result object; null when it is not one (a Good delete answers the number 0). */
export function readSubscriptionResult(result: unknown): RevisedSubscription | null {
  if (typeof result !== 'object' || result === null) return null;
  const r = result as Record<string, unknown>;
  const fields = ['subscriptionId', 'publishingInterval', 'lifetimeCount', 'maxKeepAliveCount', 'maxNotificationsPerPublish', 'priority'] as const;
  const out: Record<string, number> = {};
  for (const field of fields) {
    const value = num(r[field]);
    if (value === null) return null;
    out[field] = value;
  }
  return { ...(out as Omit<RevisedSubscription, 'publishingEnabled'>), publishingEnabled: r.publishingEnabled === true };
}

/** An item result object; null when it is not one. */
export function readItemResult(result: unknown): RevisedItem | null {
  if (typeof result !== 'object' || result === null) return null;
  const r = result as Record<string, unknown>;
  const id = num(r.monitoredItemId);
  const sampling = num(r.samplingInterval);
  const queue = num(r.queueSize);
  const deadbandType = num(r.deadbandType);
  const mode = num(r.monitoringMode);
  if (id === null || sampling === null || queue === null) return null;
  return {
    monitoredItemId: id,
    samplingInterval: sampling,
    queueSize: queue,
    discardOldest: r.discardOldest !== false,
    deadbandType: (deadbandType !== null && deadbandType in DEADBAND_NAMES ? deadbandType : 0) as DeadbandType,
    deadbandValue: num(r.deadbandValue) ?? 0,
    monitoringMode: (mode !== null && mode in MODE_NAMES ? mode : 2) as MonitoringMode,
  };
}

/** Longest value text a table cell shows; the whole value is on hover. */
export const VALUE_TEXT_LIMIT = 160;
/** Array elements a table cell lists before "…". */
const ARRAY_PREVIEW = 8;

export interface DecodedSample {
  text: string;
  typeName: string;
  status: number;
  statusName: string;
  sourceTimestamp: string;
  serverTimestamp: string;
}

function elementText(typeId: number, value: unknown): string {
  if (typeId === 21 && typeof value === 'object' && value !== null) return String((value as { Text?: unknown }).Text ?? '');
  if (typeId === 20 && typeof value === 'object' && value !== null) {
    const q = value as { Name?: unknown; Uri?: unknown };
    return `${q.Uri ? `${q.Uri}:` : ''}${q.Name ?? ''}`;
  }
  return formatScalar(typeId, value);
}

const clip = (text: string) => (text.length > VALUE_TEXT_LIMIT ? `${text.slice(0, VALUE_TEXT_LIMIT - 1)}…` : text);

/** A DataValue JSON of a notification as the table shows it. */
export function decodeSample(json: unknown): DecodedSample {
  const meta = readDataValueMeta(json);
  const variant = readVariant(json);
  let text = '';
  let typeName = '';
  if (variant) {
    typeName = builtinTypeName(variant.typeId);
    if (Array.isArray(variant.value)) {
      const items = variant.value.slice(0, ARRAY_PREVIEW).map((v) => elementText(variant.typeId, v));
      text = `[${variant.value.length}] ${items.join(', ')}${variant.value.length > ARRAY_PREVIEW ? ', …' : ''}`;
      typeName += '[]';
    } else text = elementText(variant.typeId, variant.value);
  }
  return {
    text: clip(text),
    typeName,
    status: meta.status,
    statusName: meta.statusName ?? statusName(meta.status),
    sourceTimestamp: meta.sourceTimestamp ?? '',
    serverTimestamp: meta.serverTimestamp ?? '',
  };
}

/** Built-in numeric types: SByte to Double. */
const NUMERIC_TYPES = new Set([2, 3, 4, 5, 6, 7, 8, 9, 10, 11]);

/** The number a trend draws for a sample: numeric scalars and Booleans; NaN for anything else. */
export function sampleNumber(json: unknown): number {
  if (typeof json !== 'object' || json === null) return NaN;
  const object = json as { UaType?: unknown; Value?: unknown };
  const type = object.UaType;
  const value = object.Value;
  if (type === 1) return value === true ? 1 : value === false ? 0 : NaN;
  if (typeof type !== 'number' || !NUMERIC_TYPES.has(type)) return NaN;
  if (typeof value === 'number') return value;
  if (typeof value === 'string') return Number(value);
  return NaN;
}
