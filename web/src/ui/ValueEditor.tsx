// The typed value editor: every field checked as it is typed, the write sent only when all fields are valid.
import Add from '@mui/icons-material/Add';
import Close from '@mui/icons-material/Close';
import Refresh from '@mui/icons-material/Refresh';
import { Box, Button, Checkbox, FormControlLabel, FormHelperText, IconButton, MenuItem, Switch, TextField, Tooltip, Typography } from '@mui/material';
import { createContext, memo, useCallback, useContext, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { readAttribute, writeAccess, type WriteAccess } from '../lib/address-space';
import { failureOf } from '../lib/client';
import { pastedValueProblem, type PasteFormat } from '../lib/pasted-value';
import { isGood } from '../lib/status-code';
import { readDecoded } from '../lib/value-encoding';
import {
  builtinTypeName,
  checkValueRank,
  editToVariantJson,
  byteStringOptionIsSet,
  newArrayElement,
  setByteStringOption,
  fromEditValue,
  fromSchemaEdit,
  editSchemaId,
  enumFieldText,
  readVariant,
  toEditValue,
  toSchemaEdit,
  isIntegerType,
  localTimeText,
  readDataValueMeta,
  optionIsSet,
  problemText,
  setOption,
  type EditValue,
  type IntegerSemantic,
  type StructureEdit,
  type StructureField,
  type TypeSchema,
} from '../lib/value-forms';
import { useServices } from './context';
import { HeldTextField, useHeldText, useHeldValue } from './HeldText';
import { StatusText } from './StatusChip';
import { MONO } from './theme';


/** What Enter in a single-line field (Ctrl+Enter in a JSON box) does: the Write of the node's value editor. */
const SubmitContext = createContext<(() => void) | null>(null);

/** Enter, or Ctrl+Enter where Enter starts a new line, submits; not while an input method composes. */
const submitKey = (submit: (() => void) | null, multiline: boolean) =>
  submit
    ? (event: KeyboardEvent) => {
        if (event.key !== 'Enter' || event.nativeEvent.isComposing || event.shiftKey || event.altKey) return;
        if (multiline !== (event.ctrlKey || event.metaKey)) return;
        event.preventDefault();
        submit();
      }
    : undefined;

interface TypedValue {
  valueJson: string;
  dataTypeId: string;
  runtimeDataTypeId: string;
  schemas: TypeSchema[];
  writable: boolean;
  constraint: { dataTypeId: string; valueRank: number; arrayDimensions: number[]; noSubDataTypes: boolean };
  valueKind: 'dataValue' | 'variant';
  integerSemantic?: IntegerSemantic;
}

interface Outcome {
  code: number;
  name: string;
  text?: string;
}

export function VariableValue({ nodeId }: { nodeId: string }) {
  const { client } = useServices();
  const [typed, setTyped] = useState<TypedValue | null>(null);
  const [readError, setReadError] = useState<Outcome | null>(null);
  const [edit, setShownEdit] = useState<EditValue | null>(null);
  // What the boxes hold now, ahead of the render that shows it: Write sends this.
  const editNow = useRef<EditValue | null>(null);
  const setEdit = useCallback((next: EditValue) => {
    editNow.current = next;
    setShownEdit(next);
  }, []);
  const [writeOutcome, setWriteOutcome] = useState<Outcome | null>(null);
  const [writing, setWriting] = useState(false);
  const [access, setAccess] = useState<WriteAccess | null>(null); // null while AccessLevel is read
  const writingRef = useRef(false);
  const submitRef = useRef<() => void>(() => undefined);
  const submit = useCallback(() => submitRef.current(), []);
  const shownNode = useRef(nodeId);
  shownNode.current = nodeId;

  const read = useCallback(async () => {
    setReadError(null);
    setWriteOutcome(null);
    // AccessLevel and UserAccessLevel decide whether Write is offered at all.
    const levels = [17, 18].map((attributeId) =>
      client.operation<{ valueText?: string }>('Read', readAttribute(nodeId, attributeId)).then(
        (outcome) => outcome.result?.valueText,
        () => undefined,
      ),
    );
    void Promise.all(levels).then(([level, user]) => setAccess(writeAccess(level, user)));
    try {
      const outcome = await client.operation<TypedValue>('ReadTypedValue', { nodeId, attributeId: 13 });
      if (!isGood(outcome.status) || !outcome.result) {
        setTyped(null);
        return setReadError({ code: outcome.status, name: outcome.statusName });
      }
      setTyped(outcome.result);
      const typed = outcome.result;
      const variant = readVariant(JSON.parse(typed.valueJson));
      const isArray = variant?.isArray ?? typed.constraint.valueRank >= 0;
      const schemaId = editSchemaId(typed.dataTypeId, typed.runtimeDataTypeId, typed.schemas);
      setEdit(
        schemaId
          ? toSchemaEdit(schemaId, variant?.value ?? null, isArray, typed.schemas)
          : toEditValue(variant?.typeId ?? builtinOf(typed), variant?.value ?? null, isArray),
      );
    } catch (error) {
      setReadError(failureOf(error));
    }
  }, [client, nodeId, setEdit]);

  useEffect(() => {
    void read();
  }, [read]);

  if (readError)
    return (
      <Box sx={{ p: 1.5 }}>
        <StatusText code={readError.code} name={readError.name} /> {readError.text}
      </Box>
    );
  if (!typed || !edit) return <Box sx={{ p: 1.5, color: 'text.secondary' }}>Reading…</Box>;

  const variant = readVariant(JSON.parse(typed.valueJson));
  const typeId = variant?.typeId ?? builtinOf(typed);
  const schema = typed.schemas.find((s) => s.id === typed.dataTypeId);
  const rank = checkValueRank(edit, typed.constraint.valueRank);
  const checked = fromSchemaEdit(edit);
  const problem = !rank.ok ? rank.error : !checked.ok ? problemText(checked) : '';

  // A pasted value in any JSON form becomes the editor's value in the node's data type, the current value
  // giving the array shape and the structure encoding.
  const normalise = async (pasted: string, format: PasteFormat): Promise<Outcome | null> => {
    try {
      const outcome = await client.operation<{ valueJson?: string }>('NormalizeValueJson', {
        valueJson: pasted,
        format,
        dataTypeId: typed.dataTypeId,
        currentValueJson: typed.valueJson,
      });
      if (!isGood(outcome.status)) {
        const where = pastedValueProblem(pasted, format, {
          typeId,
          schemaId: editSchemaId(typed.dataTypeId, typed.runtimeDataTypeId, typed.schemas) || typed.dataTypeId,
          schemas: typed.schemas,
          isArray: variant?.isArray ?? typed.constraint.valueRank >= 0,
        });
        return { code: outcome.status, name: outcome.statusName, text: where ?? 'The pasted value does not fit this variable' };
      }
      const normalised = readDecoded(outcome.result);
      if (!normalised.ok) return { code: 0x80070000, name: 'BadDecodingError', text: normalised.error };
      const value = normalised.value;
      const schemaId = editSchemaId(typed.dataTypeId, typed.runtimeDataTypeId, typed.schemas);
      setEdit(schemaId ? toSchemaEdit(schemaId, value.value, value.isArray, typed.schemas) : toEditValue(value.typeId, value.value, value.isArray));
      setWriteOutcome(null);
      return null;
    } catch (error) {
      return failureOf(error);
    }
  };

  const canWrite = Boolean(access?.writable) && typed.writable && problem === '' && !writing;
  const write = async () => {
    const now = editNow.current ?? edit;
    const nowRank = checkValueRank(now, typed.constraint.valueRank);
    const json = editToVariantJson(now, typeId, variant?.dimensions);
    if (!nowRank.ok || !fromSchemaEdit(now).ok || !json.ok || writingRef.current) return;
    writingRef.current = true;
    setWriting(true);
    setWriteOutcome(null);
    try {
      const outcome = await client.operation('WriteTypedValue', {
        nodeId,
        attributeId: 13,
        dataTypeId: typed.dataTypeId,
        valueJson: json.value,
      });
      setWriteOutcome({ code: outcome.status, name: outcome.statusName });
      // The status and timestamps above are of the value before the write: they are read again, the editor
      // keeping what the user wrote.
      if (isGood(outcome.status)) {
        const after = await client.operation<TypedValue>('ReadTypedValue', { nodeId, attributeId: 13 });
        if (shownNode.current === nodeId && isGood(after.status) && after.result) setTyped(after.result);
      }
    } catch (error) {
      setWriteOutcome(failureOf(error));
    }
    writingRef.current = false;
    setWriting(false);
  };
  submitRef.current = () => {
    if (canWrite) void write();
  };

  return (
    <Box className="zenk-value-editor" sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1, overflow: 'auto', height: '100%' }}>
      <Box sx={{ display: 'flex', gap: 2, alignItems: 'baseline', flexWrap: 'wrap' }}>
        <Typography variant="body2">
          Data type <b>{schema?.name ?? typed.dataTypeId}</b>{' '}
          <Box component="span" sx={{ fontFamily: MONO, color: 'zenk.muted' }}>{typed.dataTypeId}</Box>
        </Typography>
        <Typography variant="body2" color="text.secondary">
          as {builtinTypeName(typeId)}
          {edit.kind === 'array' ? ` array of ${edit.items.length}` : ''}; value rank {typed.constraint.valueRank}
        </Typography>
      </Box>
      {typed.valueKind === 'dataValue' ? <DataValueLine valueJson={typed.valueJson} /> : null}
      <SubmitContext.Provider value={submit}>
        <TypedValueEditor
          value={edit}
          onChange={(next) => {
            // The last write's status is of the value written, not of the one now being edited.
            setEdit(next);
            setWriteOutcome(null);
          }}
          enumValues={schema?.enumValues ?? (typed.integerSemantic?.kind === 'enumeration' ? typed.integerSemantic.options : undefined)}
          integerSemantic={typed.integerSemantic}
          disabled={!typed.writable || access?.writable === false}
        />
      </SubmitContext.Provider>
      {typed.writable && access?.writable !== false ? <PasteValue onNormalise={normalise} /> : null}
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        {access?.writable !== false ? (
          <Button variant="contained" disabled={!canWrite} onClick={() => void write()}>
            Write
          </Button>
        ) : (
          <Typography variant="body2" className="zenk-read-only" sx={{ fontWeight: 600 }}>
            {access.reason}
          </Typography>
        )}
        <Button startIcon={<Refresh />} onClick={() => void read()} sx={{ flex: 'none', whiteSpace: 'nowrap' }}>
          Read again
        </Button>
        {problem && access?.writable !== false ? (
          <Typography variant="body2" color="error">
            {problem}
          </Typography>
        ) : null}
        {!typed.writable && access?.writable !== false ? (
          <Typography variant="body2" color="text.secondary">
            The data type of this value is not known well enough to write it.
          </Typography>
        ) : null}
        {writeOutcome ? (
          <span className="zenk-write-outcome">
            <StatusText code={writeOutcome.code} name={writeOutcome.name} /> {writeOutcome.text}
          </span>
        ) : null}
      </Box>
    </Box>
  );
}

/** A value pasted as JSON (the bare value, a Variant or a DataValue), normalised by the program into the editor. */
function PasteValue({ onNormalise }: { onNormalise: (text: string, format: PasteFormat) => Promise<Outcome | null> }) {
  const text = useHeldText();
  const filled = useHeldValue(text, (t) => t.trim() !== '');
  const [format, setFormat] = useState<PasteFormat>('raw');
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const run = async () => {
    setBusy(true);
    setOutcome(await onNormalise(text.get().trim(), format));
    setBusy(false);
  };
  return (
    <Box className="zenk-paste-value" sx={{ display: 'flex', gap: 1, alignItems: 'flex-start', flexWrap: 'wrap' }}>
      <HeldTextField
        held={text}
        label="Pasted value (JSON)"
        multiline
        maxRows={6}
        onChange={() => setOutcome(null)}
        slotProps={{ htmlInput: { className: 'zenk-paste-value-text', style: { fontFamily: MONO, fontSize: 12 } } }}
        sx={{ flex: 1, minWidth: 260, maxWidth: 480 }}
      />
      <TextField
        select
        label="Form"
        value={format}
        onChange={(event) => setFormat(event.target.value as PasteFormat)}
        slotProps={{ select: { native: true } }}
        sx={{ width: 130 }}
      >
        <option value="raw">Value</option>
        <option value="variant">Variant</option>
        <option value="dataValue">DataValue</option>
      </TextField>
      <Button variant="outlined" className="zenk-paste-value-normalise" sx={{ height: 40 }} disabled={busy || !filled} onClick={() => void run()}>
        Normalise into the editor
      </Button>
      {outcome ? (
        <Typography variant="body2" className="zenk-paste-value-outcome" sx={{ alignSelf: 'center' }}>
          <StatusText code={outcome.code} name={outcome.name} /> {outcome.text}
        </Typography>
      ) : null}
    </Box>
  );
}

/** Status and timestamps of a read value: local time with milliseconds, the ISO text on hover. */
function DataValueLine({ valueJson }: { valueJson: string }) {
  const meta = readDataValueMeta(JSON.parse(valueJson));
  const stamp = (label: string, iso?: string) =>
    iso ? (
      <Tooltip title={iso}>
        <span>
          {label} <span style={{ fontFamily: MONO }}>{localTimeText(iso)}</span>
        </span>
      </Tooltip>
    ) : null;
  return (
    <Box sx={{ display: 'flex', gap: 2, alignItems: 'baseline', fontSize: 13 }} className="zenk-data-value">
      <StatusText code={meta.status} name={meta.statusName} />
      {stamp('Source', meta.sourceTimestamp)}
      {stamp('Server', meta.serverTimestamp)}
    </Box>
  );
}

function builtinOf(typed: TypedValue): number {
  return typed.schemas.find((s) => s.id === typed.dataTypeId)?.variantType ?? 24;
}

/** One value: a field per scalar, a list of fields for an array, two fields for a LocalizedText. */
export function TypedValueEditor(props: {
  value: EditValue;
  onChange: (value: EditValue) => void;
  enumValues?: { name: string; value: string }[];
  integerSemantic?: IntegerSemantic;
  disabled?: boolean;
  label?: string;
  /** Semantics of a structure's integer fields by field name (flags of an attributes structure). */
  fieldSemantics?: Record<string, IntegerSemantic>;
}) {
  const { value, onChange, enumValues, disabled, integerSemantic } = props;
  const submit = useContext(SubmitContext);
  switch (value.kind) {
    case 'scalar': {
      const checked = fromEditValue(value);
      if (value.typeId === 1 && !(enumValues && enumValues.length > 0)) return <BooleanSwitch value={value} onChange={onChange} disabled={disabled} label={props.label} />;
      if (enumValues && enumValues.length > 0)
        return (
          <TextField
            select
            label={props.label}
            value={value.text}
            disabled={disabled}
            onChange={(event) => onChange({ ...value, text: event.target.value })}
            sx={{ maxWidth: 360 }}
          >
            {enumValues.map((option) => (
              <MenuItem key={option.value} value={option.value}>
                {option.name} ({option.value})
              </MenuItem>
            ))}
          </TextField>
        );
      const field = (
        <HeldTextField
          label={props.label ?? builtinTypeName(value.typeId)}
          value={value.text}
          disabled={disabled}
          error={!checked.ok}
          helperText={checked.ok ? ' ' : checked.error}
          onChange={(event) => onChange({ ...value, text: event.target.value })}
          onKeyDown={submitKey(submit, false)}
          slotProps={{ htmlInput: { style: { fontFamily: MONO }, 'data-type-id': value.typeId } }}
          sx={{ maxWidth: 480 }}
        />
      );
      if (integerSemantic?.kind !== 'optionSet' || integerSemantic.storage !== 'integer' || !isIntegerType(value.typeId)) return field;
      return (
        <Box sx={{ display: 'flex', flexDirection: 'column' }}>
          {field}
          <Box sx={{ display: 'flex', flexWrap: 'wrap', columnGap: 2 }} className="zenk-option-set">
            {integerSemantic.options.map((option) => (
              <FormControlLabel
                key={option.value}
                title={option.description}
                control={
                  <Checkbox
                    size="small"
                    checked={optionIsSet(value.text, option.value)}
                    disabled={disabled}
                    onChange={(e) => onChange({ ...value, text: setOption(value.text, option.value, e.target.checked) })}
                  />
                }
                label={option.name}
              />
            ))}
          </Box>
        </Box>
      );
    }
    case 'localizedText':
      return (
        <Box sx={{ display: 'flex', gap: 1 }}>
          <HeldTextField label="Locale" value={value.locale} disabled={disabled} onChange={(e) => onChange({ ...value, locale: e.target.value })} onKeyDown={submitKey(submit, false)} sx={{ width: 120 }} />
          <HeldTextField
            label={props.label ?? 'Text'}
            value={value.text}
            disabled={disabled}
            onChange={(e) => onChange({ ...value, text: e.target.value })}
            onKeyDown={submitKey(submit, false)}
            sx={{ flex: 1, maxWidth: 480 }}
          />
        </Box>
      );
    case 'json': {
      const checked = fromEditValue(value);
      return (
        <HeldTextField
          label={props.label ?? `${builtinTypeName(value.typeId)} (JSON)`}
          multiline
          minRows={3}
          maxRows={16}
          value={value.text}
          disabled={disabled}
          error={!checked.ok}
          helperText={!checked.ok ? checked.error : submit ? 'Ctrl+Enter writes' : ' '}
          onChange={(event) => onChange({ ...value, text: event.target.value })}
          onKeyDown={submitKey(submit, true)}
          slotProps={{ htmlInput: { style: { fontFamily: MONO } } }}
        />
      );
    }
    case 'enumField': {
      const known = value.options.some((option) => enumFieldText(option) === value.text);
      return (
        <TextField
          select
          label={props.label}
          value={known ? value.text : ''}
          disabled={disabled}
          error={!known}
          helperText={known ? ' ' : 'Choose one of the values'}
          onChange={(event) => onChange({ ...value, text: event.target.value })}
          sx={{ maxWidth: 360 }}
        >
          {value.options.map((option) => (
            <MenuItem key={option.value} value={enumFieldText(option)}>
              {option.name} ({option.value})
            </MenuItem>
          ))}
        </TextField>
      );
    }
    case 'structure':
      return (
        <Box className="zenk-structure" sx={{ display: 'flex', flexDirection: 'column', gap: 0.75, pl: 1.5, borderLeft: 2, borderColor: 'divider' }}>
          {value.optionSet ? <ByteStringOptions value={value} onChange={onChange} disabled={disabled} /> : null}
          <StructureFields value={value} onChange={onChange} disabled={disabled} fieldSemantics={props.fieldSemantics} />
        </Box>
      );
    case 'array':
      return (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5 }}>
          {value.items.map((item, index) => (
            <Box key={index} sx={{ display: 'flex', alignItems: 'flex-start', gap: 0.5 }}>
              <Typography variant="body2" sx={{ width: 44, pt: 1, fontFamily: MONO, textAlign: 'right', color: 'text.secondary' }}>
                [{index}]
              </Typography>
              <Box sx={{ flex: 1 }}>
                <TypedValueEditor
                  value={item}
                  enumValues={enumValues}
                  disabled={disabled}
                  onChange={(next) => onChange({ ...value, items: value.items.map((old, i) => (i === index ? next : old)) })}
                />
              </Box>
              <IconButton
                aria-label={`Remove element ${index}`}
                disabled={disabled}
                onClick={() => onChange({ ...value, items: value.items.filter((_, i) => i !== index) })}
              >
                <Close fontSize="small" />
              </IconButton>
            </Box>
          ))}
          <Box>
            <Button
              startIcon={<Add />}
              disabled={disabled}
              onClick={() => onChange({ ...value, items: [...value.items, newArrayElement(value)] })}
            >
              Add element
            </Button>
          </Box>
        </Box>
      );
  }
}

/** A Boolean as a switch that reads "true" or "false"; a value that is neither (no value yet) is marked. */
function BooleanSwitch(props: { value: { kind: 'scalar'; typeId: number; text: string }; onChange: (value: EditValue) => void; disabled?: boolean; label?: string }) {
  const { value, onChange, disabled } = props;
  const submit = useContext(SubmitContext);
  const checked = fromEditValue(value);
  const on = checked.ok && checked.value === true;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column' }} className="zenk-boolean">
      <FormControlLabel
        sx={{ ml: 0, height: 36 }}
        control={
          <Switch
            checked={on}
            disabled={disabled}
            onChange={(event) => onChange({ ...value, text: event.target.checked ? 'true' : 'false' })}
            onKeyDown={submitKey(submit, false)}
            slotProps={{ input: { 'aria-label': props.label ?? 'Boolean' } }}
          />
        }
        label={
          <Box component="span" sx={{ fontFamily: MONO }}>
            {props.label ? `${props.label}: ` : ''}
            {checked.ok ? (on ? 'true' : 'false') : 'no value'}
          </Box>
        }
      />
      {checked.ok ? null : <FormHelperText error>Switch it to true or false</FormHelperText>}
    </Box>
  );
}

/** The fields of a structure; a key in one field renders that field again, not its neighbours. */
function StructureFields(props: { value: StructureEdit; onChange: (value: EditValue) => void; disabled?: boolean; fieldSemantics?: Record<string, IntegerSemantic> }) {
  const latest = useRef(props);
  latest.current = props;
  const update = useCallback((index: number, next: Partial<StructureField>) => {
    const { value, onChange } = latest.current;
    onChange({ ...value, fields: value.fields.map((old, i) => (i === index ? { ...old, ...next } : old)) });
  }, []);
  return props.value.fields.map((field, index) => (
    <StructureFieldRow
      key={field.name}
      field={field}
      index={index}
      union={props.value.union}
      disabled={props.disabled}
      semantic={props.fieldSemantics?.[field.name]}
      onUpdate={update}
    />
  ));
}

const StructureFieldRow = memo(function StructureFieldRow(props: {
  field: StructureField;
  index: number;
  union: boolean;
  disabled?: boolean;
  semantic?: IntegerSemantic;
  onUpdate: (index: number, next: Partial<StructureField>) => void;
}) {
  const { field, index, disabled, onUpdate } = props;
  return (
    <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1 }}>
      <Box sx={{ width: 150, flex: 'none', display: 'flex', flexDirection: 'column', pt: 1 }}>
        <Typography variant="body2" sx={{ fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis' }} title={field.name}>
          {field.name}
        </Typography>
        {field.optional ? (
          <FormControlLabel
            sx={{ height: 24 }}
            control={<Checkbox size="small" checked={field.present} disabled={disabled} onChange={(e) => onUpdate(index, { present: e.target.checked })} />}
            label={props.union ? 'Chosen' : 'Present'}
          />
        ) : null}
      </Box>
      <Box sx={{ flex: 1, minWidth: 0 }}>
        {field.present ? (
          <TypedValueEditor value={field.edit} disabled={disabled} integerSemantic={props.semantic} onChange={(edit) => onUpdate(index, { edit })} />
        ) : null}
      </Box>
    </Box>
  );
});

/** The options of an OptionSet structure as check boxes over its "Value" ByteString; a set option is marked valid too. */
function ByteStringOptions(props: { value: StructureEdit; onChange: (value: EditValue) => void; disabled?: boolean }) {
  const { value, onChange, disabled } = props;
  const semantic = value.optionSet!;
  const bitsField = value.fields.find((f) => f.name === 'Value');
  const validField = value.fields.find((f) => f.name === 'ValidBits');
  if (!bitsField || bitsField.edit.kind !== 'scalar') return null;
  const bits = bitsField.edit.text;
  const toggle = (option: string, set: boolean) =>
    onChange({
      ...value,
      fields: value.fields.map((field) => {
        if (field.edit.kind !== 'scalar') return field;
        if (field === bitsField)
          return { ...field, present: true, edit: { ...field.edit, text: setByteStringOption(field.edit.text, option, set, semantic.bitWidth) } };
        if (field === validField && set)
          return { ...field, present: true, edit: { ...field.edit, text: setByteStringOption(field.edit.text, option, true, semantic.bitWidth) } };
        return field;
      }),
    });
  return (
    <Box sx={{ display: 'flex', flexWrap: 'wrap', columnGap: 2 }} className="zenk-option-set">
      {semantic.options.map((option) => (
        <FormControlLabel
          key={option.value}
          title={option.description}
          control={
            <Checkbox
              size="small"
              checked={byteStringOptionIsSet(bits, option.value)}
              disabled={disabled}
              onChange={(e) => toggle(option.value, e.target.checked)}
            />
          }
          label={option.name}
        />
      ))}
    </Box>
  );
}
