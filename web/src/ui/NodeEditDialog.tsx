// Address-space editing: add a node from the attribute template of its class, delete a node, add and delete a
// reference. A refusal shows in the dialog; a change tells the window which nodes to browse again.
import {
  Box,
  Button,
  Checkbox,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  TextField,
  Typography,
} from '@mui/material';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { nodeClassName, type ReferenceEntry } from '../lib/address-space';
import { failureOf } from '../lib/client';
import {
  ADDABLE_NODE_CLASSES,
  addNodeProblems,
  addNodeRequest,
  addReferenceRequest,
  defaultReferenceType,
  deleteNodeRequest,
  deleteReferenceRequest,
  hasTypeDefinition,
  readEditOutcome,
  REFERENCE_TYPES,
  referenceProblems,
  TYPE_DEFINITIONS,
  withSpecifiedAttributes,
  type AddNodeForm,
  type EditOutcome,
  type ReferenceForm,
} from '../lib/node-management';
import { isGood, statusName } from '../lib/status-code';
import { editSchemaId, editToVariantJson, fromSchemaEdit, readVariant, toSchemaEdit, type EditValue, type TypeSchema } from '../lib/value-forms';
import { useServices } from './context';
import { StatusText } from './StatusChip';
import { MONO } from './theme';
import { TypedValueEditor } from './ValueEditor';

export type NodeEdit =
  | { kind: 'addNode'; parent: ReferenceEntry }
  | { kind: 'addReference'; source: ReferenceEntry }
  | { kind: 'deleteNode'; node: ReferenceEntry; parentNodeId: string }
  | { kind: 'deleteReference'; source: ReferenceEntry; reference: ReferenceEntry };

/** What changed: the nodes whose children to browse again, and the node that is gone or new. */
export interface NodeEditChange {
  refresh: string[];
  deleted?: string;
  added?: string;
}

type Failure = { code: number; name: string; text?: string };

const mono = { htmlInput: { style: { fontFamily: MONO, fontSize: 13 } } };
const OTHER = 'other';

/** A choice among known node ids, or any node id typed in. */
function NodeIdPicker(props: {
  label: string;
  className: string;
  value: string;
  options: readonly { id: string; name: string }[];
  onChange: (value: string) => void;
  error?: string;
  emptyLabel?: string;
}) {
  const known = props.options.some((o) => o.id === props.value) || (props.emptyLabel !== undefined && props.value === '');
  const [other, setOther] = useState(!known);
  const choice = other || !known ? OTHER : props.value;
  return (
    <Box sx={{ display: 'flex', gap: 1 }}>
      <TextField
        select
        label={props.label}
        value={choice}
        className={props.className}
        onChange={(event) => {
          const next = event.target.value;
          setOther(next === OTHER);
          if (next !== OTHER) props.onChange(next);
        }}
        slotProps={{ select: { native: true } }}
        sx={{ width: 260 }}
      >
        {props.emptyLabel !== undefined ? <option value="">{props.emptyLabel}</option> : null}
        {props.options.map((o) => (
          <option key={o.id} value={o.id}>
            {o.name} ({o.id})
          </option>
        ))}
        <option value={OTHER}>Other node id…</option>
      </TextField>
      {choice === OTHER ? (
        <TextField
          label={`${props.label} node id`}
          value={props.value}
          error={Boolean(props.error)}
          helperText={props.error || ' '}
          onChange={(event) => props.onChange(event.target.value)}
          slotProps={mono}
          sx={{ flex: 1 }}
        />
      ) : null}
    </Box>
  );
}

function OutcomeLine({ failure }: { failure: Failure | null }) {
  return failure ? (
    <Typography variant="body2" className="zenk-edit-outcome" sx={{ mt: 1 }}>
      <StatusText code={failure.code} name={failure.name} /> {failure.text}
    </Typography>
  ) : null;
}

/** Runs one editing operation; the refusal as a failure, the added node id on success. */
function useEditOperation() {
  const { client } = useServices();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const run = async (name: string, fields: Record<string, unknown>): Promise<EditOutcome | null> => {
    setBusy(true);
    setFailure(null);
    try {
      const outcome = readEditOutcome(await client.operation(name, fields));
      if (!outcome.ok) setFailure({ code: outcome.code, name: outcome.name, text: refusalText(outcome.code) });
      return outcome;
    } catch (error) {
      setFailure(failureOf(error));
      return null;
    } finally {
      setBusy(false);
    }
  };
  const clear = useCallback(() => setFailure(null), []);
  return { busy, failure, run, clear };
}

/** A few words on the refusals a user meets most. */
const REFUSALS: Record<string, string> = {
  BadServiceUnsupported: 'The server does not offer address-space editing.',
  BadUserAccessDenied: 'The user of this session may not change the address space.',
  BadNodeIdExists: 'A node with the requested id exists already.',
  BadNodeIdUnknown: 'The server does not know this node.',
  BadParentNodeIdInvalid: 'The parent node does not exist.',
  BadReferenceNotAllowed: 'The server does not allow this reference here.',
};
const refusalText = (code: number): string => REFUSALS[statusName(code)] ?? '';

interface Template {
  /** The class and browse name it was prepared for. */
  preparedFor: string;
  schemas: TypeSchema[];
  typeId: number;
  edit: EditValue;
  /** The edit as the server's template gave it, and its attributes JSON: what the user changed is the rest. */
  original: EditValue;
  originalJson: string;
}

const sameEdit = (a: EditValue, b: EditValue) => JSON.stringify(a) === JSON.stringify(b);

/** A new template (another browse name) with the fields the user edited in the old one kept as edited. */
function keepEdits(next: Template, old: Template | null): Template {
  if (!old || old.typeId !== next.typeId || next.edit.kind !== 'structure' || old.edit.kind !== 'structure' || old.original.kind !== 'structure')
    return next;
  const before = old.original.fields;
  const now = old.edit.fields;
  return {
    ...next,
    edit: {
      ...next.edit,
      fields: next.edit.fields.map((field) => {
        const i = now.findIndex((f) => f.name === field.name);
        const j = before.findIndex((f) => f.name === field.name);
        if (i < 0 || j < 0) return field;
        const edited = now[i].present !== before[j].present || !sameEdit(now[i].edit, before[j].edit);
        return edited ? now[i] : field;
      }),
    },
  };
}

/** Attributes whose Byte or UInt32 value is a set of flags, with the flags' names. */
const FLAGS = (names: string[]) => names.map((name, bit) => ({ name, value: String(2 ** bit) })).filter((o) => o.name !== '');
const ACCESS_LEVEL = FLAGS(['CurrentRead', 'CurrentWrite', 'HistoryRead', 'HistoryWrite', 'SemanticChange', 'StatusWrite', 'TimestampWrite']);
const WRITE_MASK = FLAGS([
  'AccessLevel', 'ArrayDimensions', 'BrowseName', 'ContainsNoLoops', 'DataType', 'Description', 'DisplayName', 'EventNotifier',
  'Executable', 'Historizing', 'InverseName', 'IsAbstract', 'MinimumSamplingInterval', 'NodeClass', 'NodeId', 'Symmetric',
  'UserAccessLevel', 'UserExecutable', 'UserWriteMask', 'ValueRank', 'WriteMask', 'ValueForVariableType', 'DataTypeDefinition',
  'RolePermissions', 'AccessRestrictions', 'AccessLevelEx',
]);
const EVENT_NOTIFIER = FLAGS(['SubscribeToEvents', '', 'HistoryRead', 'HistoryWrite']);
const flagSet = (name: string, bitWidth: number, options: { name: string; value: string }[]) =>
  ({ kind: 'optionSet', name, bitWidth, signed: false, storage: 'integer', options }) as const;
export const ATTRIBUTE_FLAGS = {
  AccessLevel: flagSet('AccessLevelType', 8, ACCESS_LEVEL),
  UserAccessLevel: flagSet('AccessLevelType', 8, ACCESS_LEVEL),
  WriteMask: flagSet('AttributeWriteMask', 32, WRITE_MASK),
  UserWriteMask: flagSet('AttributeWriteMask', 32, WRITE_MASK),
  EventNotifier: flagSet('EventNotifierType', 8, EVENT_NOTIFIER),
};

function AddNodeContent({ parent, onClose, onChanged }: { parent: ReferenceEntry; onClose: () => void; onChanged: (change: NodeEditChange) => void }) {
  const { client } = useServices();
  const [form, setForm] = useState<AddNodeForm>(() => ({
    parentNodeId: parent.nodeId,
    referenceTypeId: defaultReferenceType(1, parent),
    requestedNewNodeId: '',
    browseName: '',
    nodeClass: 1,
    typeDefinition: TYPE_DEFINITIONS[1][0].id,
  }));
  const [template, setTemplate] = useState<Template | null>(null);
  const templateRef = useRef(template);
  templateRef.current = template;
  const [templateFailure, setTemplateFailure] = useState<Failure | null>(null);
  const operation = useEditOperation();
  const problems = addNodeProblems(form);
  // A refusal answers the form as it was sent: it goes when the form changes.
  const { clear } = operation;
  useEffect(clear, [form, clear]);

  // The attribute template follows the class and the browse name (its display name is the name's text).
  const sameClass = useRef(form.nodeClass);
  const preparedFor = `${form.nodeClass}|${form.browseName.trim()}`;
  /** The template for the class and name, with what the user edited in the one shown kept; null when refused. */
  const prepare = useCallback(
    async (nodeClass: number, browseName: string, current: () => boolean = () => true): Promise<Template | null> => {
      try {
        const outcome = await client.operation<{ valueJson?: string; dataTypeId?: string; runtimeDataTypeId?: string; schemas?: TypeSchema[] }>(
          'PrepareAddNodeAttributes',
          { nodeClass, browseName },
        );
        if (!current()) return null;
        const result = outcome.result;
        if (!isGood(outcome.status) || !result?.valueJson) {
          setTemplate(null);
          setTemplateFailure({ code: outcome.status, name: outcome.statusName });
          return null;
        }
        setTemplateFailure(null);
        const schemas = result.schemas ?? [];
        const variant = readVariant(JSON.parse(result.valueJson));
        const schemaId = editSchemaId(result.dataTypeId ?? '', result.runtimeDataTypeId ?? '', schemas);
        const edit = toSchemaEdit(schemaId, variant?.value ?? null, false, schemas);
        const typeId = variant?.typeId ?? 22;
        const original = editToVariantJson(edit, typeId);
        const next = { preparedFor: `${nodeClass}|${browseName}`, schemas, typeId, edit, original: edit, originalJson: original.ok ? original.value : '' };
        // Another browse name of the same class: what the user edited stays.
        const old = templateRef.current;
        const kept = keepEdits(next, old && old.typeId === typeId && sameClass.current === nodeClass ? old : null);
        templateRef.current = kept;
        setTemplate(kept);
        sameClass.current = nodeClass;
        return kept;
      } catch (error) {
        if (current()) setTemplateFailure(failureOf(error));
        return null;
      }
    },
    [client],
  );
  useEffect(() => {
    if (problems.browseName || form.browseName.trim() === '') return;
    let current = true;
    const timer = window.setTimeout(() => void prepare(form.nodeClass, form.browseName.trim(), () => current), 250);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [prepare, form.nodeClass, form.browseName, problems.browseName]);

  // Computed once per edit, not on every render of the dialog.
  const edit = template?.edit;
  const typeId = template?.typeId;
  const attributes = useMemo(() => (edit && typeId !== undefined ? editToVariantJson(edit, typeId) : null), [edit, typeId]);
  const attributesProblem = useMemo(() => (edit && !fromSchemaEdit(edit).ok ? 'Check the attributes' : ''), [edit]);
  const templateNow = useRef(template);
  templateNow.current = template;
  const onAttributes = useCallback((next: EditValue) => {
    const t = templateNow.current;
    if (t) setTemplate({ ...t, edit: next });
  }, []);
  const ready = Object.keys(problems).length === 0 && attributes?.ok === true && !attributesProblem;

  const setClass = (nodeClass: number) => {
    setTemplate(null);
    setForm({
      ...form,
      nodeClass,
      referenceTypeId: defaultReferenceType(nodeClass, parent),
      typeDefinition: TYPE_DEFINITIONS[nodeClass]?.[0].id ?? '',
    });
  };

  const add = async () => {
    if (!attributes?.ok || !template) return;
    // A name changed just before Add: the attributes (the display name) are prepared for it first.
    let sent = template;
    if (sent.preparedFor !== preparedFor) {
      const fresh = await prepare(form.nodeClass, form.browseName.trim());
      if (!fresh) return;
      sent = fresh;
    }
    const json = editToVariantJson(sent.edit, sent.typeId);
    if (!json.ok) return;
    const outcome = await operation.run('AddNode', addNodeRequest(form, withSpecifiedAttributes(json.value, sent.originalJson)));
    if (outcome?.ok) {
      onChanged({ refresh: [form.parentNodeId.trim()], added: outcome.addedNodeId });
      onClose();
    }
  };

  return (
    <>
      <DialogTitle>Add a node under {parent.displayName}</DialogTitle>
      <DialogContent className="zenk-add-node-dialog" sx={{ display: 'flex', flexDirection: 'column', gap: 1.5, pt: '8px !important' }}>
        <Box sx={{ display: 'flex', gap: 1 }}>
          <TextField
            select
            label="Node class"
            className="zenk-add-node-class"
            value={form.nodeClass}
            onChange={(event) => setClass(Number(event.target.value))}
            slotProps={{ select: { native: true } }}
            sx={{ width: 180 }}
          >
            {ADDABLE_NODE_CLASSES.map((c) => (
              <option key={c.nodeClass} value={c.nodeClass}>
                {c.name}
              </option>
            ))}
          </TextField>
          <TextField
            label="Browse name"
            className="zenk-add-node-name"
            value={form.browseName}
            autoFocus
            placeholder="2:Pump"
            error={form.browseName !== '' && Boolean(problems.browseName)}
            helperText={(form.browseName !== '' && problems.browseName) || 'namespace index:name'}
            onChange={(event) => setForm({ ...form, browseName: event.target.value })}
            slotProps={mono}
            sx={{ flex: 1 }}
          />
          <TextField
            label="Requested node id"
            className="zenk-add-node-id"
            value={form.requestedNewNodeId}
            placeholder="chosen by the server"
            error={Boolean(problems.requestedNewNodeId)}
            helperText={problems.requestedNewNodeId || ' '}
            onChange={(event) => setForm({ ...form, requestedNewNodeId: event.target.value })}
            slotProps={mono}
            sx={{ flex: 1 }}
          />
        </Box>
        <TextField
          label="Parent"
          value={form.parentNodeId}
          error={Boolean(problems.parentNodeId)}
          helperText={problems.parentNodeId || ' '}
          onChange={(event) => setForm({ ...form, parentNodeId: event.target.value })}
          slotProps={mono}
        />
        <NodeIdPicker
          key={`reference-${form.nodeClass}`}
          label="Reference type"
          className="zenk-add-node-reference"
          value={form.referenceTypeId}
          options={REFERENCE_TYPES.filter((r) => r.hierarchical)}
          error={problems.referenceTypeId}
          onChange={(referenceTypeId) => setForm({ ...form, referenceTypeId })}
        />
        {hasTypeDefinition(form.nodeClass) ? (
          <NodeIdPicker
            key={`type-${form.nodeClass}`}
            label="Type definition"
            className="zenk-add-node-type"
            value={form.typeDefinition}
            options={TYPE_DEFINITIONS[form.nodeClass] ?? []}
            error={problems.typeDefinition}
            onChange={(typeDefinition) => setForm({ ...form, typeDefinition })}
          />
        ) : null}
        <Typography variant="subtitle2">{nodeClassName(form.nodeClass)} attributes</Typography>
        {templateFailure ? <OutcomeLine failure={templateFailure} /> : null}
        {template ? (
          <Box className="zenk-add-node-attributes" sx={{ maxHeight: 320, overflow: 'auto', pt: 1 }}>
            <TypedValueEditor value={template.edit} onChange={onAttributes} fieldSemantics={ATTRIBUTE_FLAGS} />
          </Box>
        ) : (
          <Typography variant="body2" color="text.secondary">
            Enter a browse name: the attributes of the class are prepared from it.
          </Typography>
        )}
        <OutcomeLine failure={operation.failure} />
      </DialogContent>
      <DialogActions>
        {operation.busy ? <CircularProgress size={16} /> : null}
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="contained" className="zenk-add-node-submit" disabled={!ready || operation.busy} onClick={() => void add()}>
          Add
        </Button>
      </DialogActions>
    </>
  );
}

const TARGET_CLASSES = [{ nodeClass: 0, name: 'Unspecified' }, ...ADDABLE_NODE_CLASSES];

function AddReferenceContent({ source, onClose, onChanged }: { source: ReferenceEntry; onClose: () => void; onChanged: (change: NodeEditChange) => void }) {
  const [form, setForm] = useState<ReferenceForm>({
    sourceNodeId: source.nodeId,
    referenceTypeId: 'i=35',
    isForward: true,
    targetNodeId: '',
    targetNodeClass: 0,
    targetServerUri: '',
  });
  const operation = useEditOperation();
  const problems = referenceProblems(form);
  const { clear } = operation;
  useEffect(clear, [form, clear]);
  const add = async () => {
    const outcome = await operation.run('AddReference', addReferenceRequest(form));
    if (outcome?.ok) {
      onChanged({ refresh: [form.sourceNodeId.trim(), form.targetNodeId.trim()] });
      onClose();
    }
  };
  return (
    <>
      <DialogTitle>Add a reference from {source.displayName}</DialogTitle>
      <DialogContent className="zenk-add-reference-dialog" sx={{ display: 'flex', flexDirection: 'column', gap: 1.5, pt: '8px !important' }}>
        <TextField label="Source" value={form.sourceNodeId} disabled slotProps={mono} />
        <NodeIdPicker
          label="Reference type"
          className="zenk-reference-type"
          value={form.referenceTypeId}
          options={REFERENCE_TYPES}
          error={problems.referenceTypeId}
          onChange={(referenceTypeId) => setForm({ ...form, referenceTypeId })}
        />
        <TextField
          select
          label="Direction"
          className="zenk-reference-direction"
          value={form.isForward ? 'forward' : 'inverse'}
          onChange={(event) => setForm({ ...form, isForward: event.target.value === 'forward' })}
          slotProps={{ select: { native: true } }}
          sx={{ width: 260 }}
        >
          <option value="forward">Forward (source → target)</option>
          <option value="inverse">Inverse (target → source)</option>
        </TextField>
        <Box sx={{ display: 'flex', gap: 1 }}>
          <TextField
            label="Target node id"
            className="zenk-reference-target"
            value={form.targetNodeId}
            autoFocus
            error={form.targetNodeId !== '' && Boolean(problems.targetNodeId)}
            helperText={(form.targetNodeId !== '' && problems.targetNodeId) || ' '}
            onChange={(event) => setForm({ ...form, targetNodeId: event.target.value })}
            slotProps={mono}
            sx={{ flex: 1 }}
          />
          <TextField
            select
            label="Target node class"
            value={form.targetNodeClass}
            onChange={(event) => setForm({ ...form, targetNodeClass: Number(event.target.value) })}
            slotProps={{ select: { native: true } }}
            sx={{ width: 180 }}
          >
            {TARGET_CLASSES.map((c) => (
              <option key={c.nodeClass} value={c.nodeClass}>
                {c.name}
              </option>
            ))}
          </TextField>
        </Box>
        <TextField
          label="Target server URI"
          value={form.targetServerUri}
          placeholder="this server"
          onChange={(event) => setForm({ ...form, targetServerUri: event.target.value })}
          slotProps={mono}
        />
        <OutcomeLine failure={operation.failure} />
      </DialogContent>
      <DialogActions>
        {operation.busy ? <CircularProgress size={16} /> : null}
        <Button onClick={onClose}>Cancel</Button>
        <Button
          variant="contained"
          className="zenk-add-reference-submit"
          disabled={Object.keys(problems).length > 0 || operation.busy}
          onClick={() => void add()}
        >
          Add reference
        </Button>
      </DialogActions>
    </>
  );
}

function DeleteNodeContent(props: { node: ReferenceEntry; parentNodeId: string; onClose: () => void; onChanged: (change: NodeEditChange) => void }) {
  const { node } = props;
  const [targetReferences, setTargetReferences] = useState(true);
  const operation = useEditOperation();
  const remove = async () => {
    const outcome = await operation.run('DeleteNode', deleteNodeRequest(node.nodeId, targetReferences));
    if (outcome?.ok) {
      props.onChanged({ refresh: props.parentNodeId ? [props.parentNodeId] : [], deleted: node.nodeId });
      props.onClose();
    }
  };
  return (
    <>
      <DialogTitle>Delete {node.displayName}?</DialogTitle>
      <DialogContent className="zenk-delete-node-dialog">
        <Typography variant="body2">
          The {nodeClassName(node.nodeClass)} <span style={{ fontFamily: MONO }}>{node.nodeId}</span> is removed from the server's address space. This
          cannot be undone from the workbench.
        </Typography>
        <FormControlLabel
          control={<Checkbox checked={targetReferences} onChange={(event) => setTargetReferences(event.target.checked)} className="zenk-delete-target-references" />}
          label="Also delete the references of other nodes that point to it"
        />
        <OutcomeLine failure={operation.failure} />
      </DialogContent>
      <DialogActions>
        {operation.busy ? <CircularProgress size={16} /> : null}
        <Button onClick={props.onClose}>Cancel</Button>
        <Button variant="contained" color="error" className="zenk-delete-node-submit" disabled={operation.busy} onClick={() => void remove()}>
          Delete node
        </Button>
      </DialogActions>
    </>
  );
}

function DeleteReferenceContent(props: { source: ReferenceEntry; reference: ReferenceEntry; onClose: () => void; onChanged: (change: NodeEditChange) => void }) {
  const { source, reference } = props;
  const [bidirectional, setBidirectional] = useState(true);
  const operation = useEditOperation();
  const typeName = REFERENCE_TYPES.find((r) => r.id === reference.referenceTypeId.replace(/^ns=0;/, ''))?.name ?? reference.referenceTypeId;
  const remove = async () => {
    const outcome = await operation.run(
      'DeleteReference',
      deleteReferenceRequest(
        { sourceNodeId: source.nodeId, referenceTypeId: reference.referenceTypeId, isForward: reference.isForward, targetNodeId: reference.nodeId },
        bidirectional,
      ),
    );
    if (outcome?.ok) {
      props.onChanged({ refresh: [source.nodeId, reference.nodeId] });
      props.onClose();
    }
  };
  return (
    <>
      <DialogTitle>Delete this reference?</DialogTitle>
      <DialogContent className="zenk-delete-reference-dialog">
        <Typography variant="body2" sx={{ mb: 1 }}>
          {source.displayName} {reference.isForward ? '→' : '←'} <b>{typeName}</b> {reference.isForward ? '→' : '←'} {reference.displayName}{' '}
          <Box component="span" sx={{ fontFamily: MONO, color: 'zenk.muted' }}>{reference.nodeId}</Box>
        </Typography>
        <FormControlLabel
          control={<Checkbox checked={bidirectional} onChange={(event) => setBidirectional(event.target.checked)} />}
          label="Delete the opposite direction too"
        />
        <OutcomeLine failure={operation.failure} />
      </DialogContent>
      <DialogActions>
        {operation.busy ? <CircularProgress size={16} /> : null}
        <Button onClick={props.onClose}>Cancel</Button>
        <Button variant="contained" color="error" className="zenk-delete-reference-submit" disabled={operation.busy} onClick={() => void remove()}>
          Delete reference
        </Button>
      </DialogActions>
    </>
  );
}

export function NodeEditDialog({ edit, onClose, onChanged }: { edit: NodeEdit | null; onClose: () => void; onChanged: (change: NodeEditChange) => void }) {
  return (
    // A form is closed by its buttons only: a click beside it or Escape would lose what was typed.
    <Dialog
      open={edit !== null}
      onClose={(_, reason) => (edit?.kind === 'addNode' || edit?.kind === 'addReference' ? undefined : reason && onClose())}
      maxWidth="md"
      fullWidth
      className="zenk-node-edit-dialog"
    >
      {edit?.kind === 'addNode' ? <AddNodeContent parent={edit.parent} onClose={onClose} onChanged={onChanged} /> : null}
      {edit?.kind === 'addReference' ? <AddReferenceContent source={edit.source} onClose={onClose} onChanged={onChanged} /> : null}
      {edit?.kind === 'deleteNode' ? <DeleteNodeContent node={edit.node} parentNodeId={edit.parentNodeId} onClose={onClose} onChanged={onChanged} /> : null}
      {edit?.kind === 'deleteReference' ? (
        <DeleteReferenceContent source={edit.source} reference={edit.reference} onClose={onClose} onChanged={onChanged} />
      ) : null}
    </Dialog>
  );
}
