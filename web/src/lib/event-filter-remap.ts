// An event item's namespace-dependent parts carried to another namespace table: the node ids and qualified names
// in its select clauses (field paths), its where clause (the ContentFilter JSON the native side compiled, the
// Where text and the visual model). Each part is remapped with the same node id remap; a part whose namespace is
// gone stays as written and the first lost namespace is reported.
import type { NodeIdRemap } from './namespace-table';
import {
  compileWhere,
  canonicalLiteral,
  fieldFromJson,
  fieldToJson,
  formatField,
  parseField,
  toQueryText,
  type FieldOperand,
  type FilterElement,
  type QualifiedName,
  type WhereBlock,
  type WhereOperandModel,
} from './where-language';
import { BASE_EVENT_TYPE, type SavedEventItem } from './events';

/** A remapped value; `lost`: the first namespace (URI, or ns=<index>) the new table does not have, else null. */
export interface Remapped<T> {
  value: T;
  lost: string | null;
}

/** Collects the first lost namespace of a remap that goes on past it. */
class Remapper {
  lost: string | null = null;
  constructor(private readonly remap: NodeIdRemap) {}

  nodeId(id: string): string {
    const mapped = this.remap(id);
    if ('id' in mapped) return mapped.id;
    this.lost ??= mapped.lost;
    return id;
  }

  /** A namespace index carried by itself (a qualified name's), mapped as an id in that namespace is. */
  index(ns: number): number {
    if (ns === 0) return 0;
    const mapped = this.remap(`ns=${ns};i=0`);
    if ('lost' in mapped) {
      this.lost ??= mapped.lost;
      return ns;
    }
    return Number(/^ns=(\d+);/.exec(mapped.id)?.[1] ?? ns);
  }

  qualifiedName(qn: QualifiedName): QualifiedName {
    const ns = this.index(qn.ns);
    return ns === qn.ns ? qn : { ns, name: qn.name };
  }

  /** A qualified name in the stack's JSON text form: "<index>:<name>" outside namespace 0. */
  qualifiedNameText(text: string): string {
    const m = /^(\d+):(.*)$/s.exec(text);
    if (!m) return text;
    const ns = this.index(Number(m[1]));
    return `${ns}:${m[2]}`;
  }

  field(field: FieldOperand): FieldOperand {
    const typeDefinitionId = this.nodeId(field.typeDefinitionId);
    const browsePath = field.browsePath.map((qn) => this.qualifiedName(qn));
    const same = typeDefinitionId === field.typeDefinitionId && browsePath.every((qn, i) => qn === field.browsePath[i]);
    return same ? field : { ...field, typeDefinitionId, browsePath };
  }

  /** A Variant's JSON object: NodeId, ExpandedNodeId and QualifiedName values, and the type of ExtensionObjects. */
  variant(value: Record<string, unknown>): Record<string, unknown> {
    const one = (v: unknown): unknown => {
      switch (value.UaType) {
        case 17:
        case 18:
          return typeof v === 'string' ? this.nodeId(v) : v;
        case 20:
          return typeof v === 'string' ? this.qualifiedNameText(v) : v;
        case 22:
          return isObject(v) && typeof v.UaTypeId === 'string' ? { ...v, UaTypeId: this.nodeId(v.UaTypeId) } : v;
        default:
          return v;
      }
    };
    if (!('Value' in value)) return value;
    const mapped = Array.isArray(value.Value) ? value.Value.map(one) : one(value.Value);
    return { ...value, Value: mapped };
  }

  /** One FilterOperand of the stack's JSON: an ExtensionObject whose members stand inline or under "UaBody". */
  operand(operand: unknown): unknown {
    if (!isObject(operand)) return operand;
    const out: Record<string, unknown> = { ...operand };
    if (typeof out.UaTypeId === 'string') out.UaTypeId = this.nodeId(out.UaTypeId);
    if (out.UaEncoding !== undefined) return out;
    if (isObject(out.UaBody)) out.UaBody = this.operandBody(out.UaBody);
    else Object.assign(out, this.operandBody(out));
    return out;
  }

  /** The members of a LiteralOperand, SimpleAttributeOperand or AttributeOperand; an ElementOperand has none. */
  private operandBody(body: Record<string, unknown>): Record<string, unknown> {
    const out: Record<string, unknown> = { ...body };
    if (isObject(out.Value)) out.Value = this.variant(out.Value);
    if (typeof out.TypeDefinitionId === 'string') out.TypeDefinitionId = this.nodeId(out.TypeDefinitionId);
    if (typeof out.NodeId === 'string') out.NodeId = this.nodeId(out.NodeId);
    // A SimpleAttributeOperand's path of qualified names, or an AttributeOperand's RelativePath.
    if (Array.isArray(out.BrowsePath)) out.BrowsePath = out.BrowsePath.map((qn) => (typeof qn === 'string' ? this.qualifiedNameText(qn) : qn));
    else if (isObject(out.BrowsePath) && Array.isArray(out.BrowsePath.Elements))
      out.BrowsePath = {
        ...out.BrowsePath,
        Elements: out.BrowsePath.Elements.map((element) => {
          if (!isObject(element)) return element;
          const step: Record<string, unknown> = { ...element };
          if (typeof step.ReferenceTypeId === 'string') step.ReferenceTypeId = this.nodeId(step.ReferenceTypeId);
          if (typeof step.TargetName === 'string') step.TargetName = this.qualifiedNameText(step.TargetName);
          return step;
        }),
      };
    return out;
  }

  elements(elements: FilterElement[]): FilterElement[] {
    return elements.map((element) => ({
      ...element,
      operands: element.operands.map((o) => {
        if (o.kind === 'field') return { kind: 'field', field: this.field(o.field) };
        if (o.kind === 'literal') return { kind: 'literal', json: canonicalLiteral(this.variant(JSON.parse(o.json) as Record<string, unknown>)) };
        return o;
      }),
    }));
  }

  block(block: WhereBlock): WhereBlock {
    return {
      ...block,
      operands: block.operands.map((o): WhereOperandModel => {
        if (o.kind === 'expression') return o.node ? { kind: 'expression', node: this.block(o.node) } : o;
        if (o.kind === 'field') {
          const field = fieldFromJson(o.operandJson);
          if (!field) return o;
          const mapped = this.field(field);
          return mapped === field ? o : { kind: 'field', operandJson: fieldToJson(mapped) };
        }
        const value = parseJson(o.valueJson);
        if (!isObject(value)) return o;
        const mapped = JSON.stringify(this.variant(value));
        return mapped === JSON.stringify(value) ? o : { kind: 'literal', valueJson: mapped };
      }),
    };
  }
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** A select clause's field path text ("/3:Temperature", "ns=2;i=5000/2:Level#Value[0:1]"). Text the language
 * does not read stays as it is. */
export function remapFieldPath(text: string, remap: NodeIdRemap): Remapped<string> {
  let field: FieldOperand;
  try {
    field = parseField(text);
  } catch {
    return { value: text, lost: null };
  }
  const r = new Remapper(remap);
  const mapped = r.field(field);
  return { value: mapped === field ? text : formatField(mapped), lost: r.lost };
}

/** A ContentFilter in the stack's JSON form; unchanged text when nothing in it depends on the table. */
export function remapFilterJson(json: string, remap: NodeIdRemap): Remapped<string> {
  const filter = parseJson(json);
  if (!isObject(filter) || !Array.isArray(filter.Elements)) return { value: json, lost: null };
  const r = new Remapper(remap);
  const elements = filter.Elements.map((element) =>
    isObject(element) && Array.isArray(element.FilterOperands)
      ? { ...element, FilterOperands: element.FilterOperands.map((o) => r.operand(o)) }
      : element,
  );
  const before = JSON.stringify(filter);
  const after = JSON.stringify({ ...filter, Elements: elements });
  return { value: after === before ? json : after, lost: r.lost };
}

/** Where text, written again in the language's canonical form when an id in it moved; text that does not
 * compile stays as it is. */
export function remapWhereText(text: string, remap: NodeIdRemap): Remapped<string> {
  let elements: FilterElement[];
  try {
    elements = compileWhere(text);
  } catch {
    return { value: text, lost: null };
  }
  const r = new Remapper(remap);
  const mapped = r.elements(elements);
  if (JSON.stringify(mapped) === JSON.stringify(elements)) return { value: text, lost: r.lost };
  try {
    return { value: toQueryText(mapped), lost: r.lost };
  } catch {
    // Longer than the language writes: the text stays as typed.
    return { value: text, lost: r.lost };
  }
}

/** The visual model of a Where condition. */
export function remapWhereModel(model: WhereBlock | null, remap: NodeIdRemap): Remapped<WhereBlock | null> {
  if (!model) return { value: model, lost: null };
  const r = new Remapper(remap);
  const mapped = r.block(model);
  return { value: JSON.stringify(mapped) === JSON.stringify(model) ? model : mapped, lost: r.lost };
}

/** The event item: notifier, event type, select clauses and where clause. */
export function remapEventItem<T extends SavedEventItem>(item: T, remap: NodeIdRemap): Remapped<T> {
  const r = new Remapper(remap);
  const notifier = r.nodeId(item.settings.notifier);
  const eventType = r.nodeId(item.settings.eventType || BASE_EVENT_TYPE);
  let lost = r.lost;
  const fieldPaths = item.settings.fieldPaths.map((path) => {
    const mapped = remapFieldPath(path, remap);
    lost ??= mapped.lost;
    return mapped.value;
  });
  const where = remapFilterJson(item.whereFilterJson, remap);
  lost ??= where.lost;
  return { value: { ...item, settings: { ...item.settings, notifier, eventType, fieldPaths }, whereFilterJson: where.value }, lost };
}
