// Names for node ids the page shows (reference types, data types, event types, notifiers): the standard ones from a table,
// others read once from the server (the node's DisplayName) and kept until the next session.
import { REFERENCE_TYPE_NAMES } from './graph-model';
import { normalizeNodeId } from './node-id';
import { isGood } from './status-code';

/** Standard data types, event types and the top folders and Server object of namespace 0, named without asking
 * the server. */
const STANDARD_NAMES: Record<number, string> = {
  1: 'Boolean', 2: 'SByte', 3: 'Byte', 4: 'Int16', 5: 'UInt16', 6: 'Int32', 7: 'UInt32', 8: 'Int64', 9: 'UInt64',
  10: 'Float', 11: 'Double', 12: 'String', 13: 'DateTime', 14: 'Guid', 15: 'ByteString', 16: 'XmlElement',
  17: 'NodeId', 18: 'ExpandedNodeId', 19: 'StatusCode', 20: 'QualifiedName', 21: 'LocalizedText', 22: 'Structure',
  23: 'DataValue', 24: 'BaseDataType', 25: 'DiagnosticInfo', 26: 'Number', 27: 'Integer', 28: 'UInteger',
  29: 'Enumeration', 290: 'Duration', 294: 'UtcTime', 295: 'LocaleId', 296: 'Argument', 884: 'Range',
  887: 'EUInformation', 7594: 'EnumValueType', 12755: 'OptionSet',
  84: 'Root', 85: 'Objects', 86: 'Types', 87: 'Views', 2253: 'Server',
  2041: 'BaseEventType', 2052: 'AuditEventType', 2130: 'SystemEventType', 2132: 'DeviceFailureEventType',
  2133: 'BaseModelChangeEventType', 2738: 'GeneralModelChangeEventType', 2782: 'ConditionType',
  2787: 'RefreshStartEventType', 2788: 'RefreshEndEventType', 2789: 'RefreshRequiredEventType',
  2881: 'AcknowledgeableConditionType', 2915: 'AlarmConditionType', 11436: 'ProgressEventType',
};

/** The name of a standard node of namespace 0, from the page's tables; undefined for any other node. */
export function standardName(nodeId: string): string | undefined {
  const id = normalizeNodeId(nodeId);
  if (!id) return undefined;
  if (REFERENCE_TYPE_NAMES[id]) return REFERENCE_TYPE_NAMES[id];
  const numeric = /^ns=0;i=(\d+)$/.exec(id);
  return numeric ? STANDARD_NAMES[Number(numeric[1])] : undefined;
}

/** DisplayName: the attribute a node's name is read from. */
export const DISPLAY_NAME_ATTRIBUTE = 4;

/** The name a Read of the DisplayName gave, without its locale; null for a failed read or a bad value's text. */
export function displayNameOfRead(outcome: { status: number; result?: { valueText?: unknown } | undefined }): string | null {
  const text = outcome.result?.valueText;
  if (!isGood(outcome.status) || typeof text !== 'string' || text === '' || /^Bad\w+ \(0x/.test(text)) return null;
  return displayNameText(text) || null;
}

/** A name with its node id beside it; the bare id while no name is known. */
export const nameWithId = (name: string | undefined, nodeId: string): string => (name ? `${name} (${nodeId})` : nodeId);

/** The text of a DisplayName as the Read operation shows it ("en:Pump" or "Pump"): without its locale. */
export function displayNameText(valueText: string): string {
  return valueText.replace(/^[A-Za-z]{2,3}(?:-[A-Za-z0-9]{1,8})*:/, '');
}

/**
 * Names by node id for one window: `nameOf` answers at once from the tables or from earlier reads, and starts a
 * read of what it does not know; listeners hear when a read brought a name. A failed read is not repeated until
 * `clear` (a new session).
 */
export class NodeNames {
  private readonly known = new Map<string, string | null>();
  private readonly listeners = new Set<() => void>();
  private version = 0;
  /** Counts the clears: a read started before one brings nothing. */
  private generation = 0;

  constructor(private readonly readName: (nodeId: string) => Promise<string | null>) {}

  nameOf(nodeId: string): string | undefined {
    const standard = standardName(nodeId);
    if (standard) return standard;
    const id = normalizeNodeId(nodeId);
    if (!id) return undefined;
    if (this.known.has(id)) return this.known.get(id) ?? undefined;
    this.known.set(id, null);
    const generation = this.generation;
    this.readName(id).then(
      (name) => {
        if (!name || generation !== this.generation || this.known.get(id) !== null) return;
        this.known.set(id, name);
        this.changed();
      },
      () => {},
    );
    return undefined;
  }

  /** Forgets what the server said: the next session may be another server. */
  clear(): void {
    ++this.generation;
    this.known.clear();
    this.changed();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;

  private changed(): void {
    ++this.version;
    this.listeners.forEach((listener) => listener());
  }
}
