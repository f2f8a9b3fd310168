// The Value Editor tool: a value of a built-in type, or of any data type through its type schemas, edited with
// the typed editor, its Variant JSON, and the value in the OPC UA binary, XML or JSON encoding, both ways.
import { Box, Button, MenuItem, TextField, Typography } from '@mui/material';
import { useRef, useState } from 'react';
import { failureOf } from '../lib/client';
import { isGood } from '../lib/status-code';
import { conversionRequest, ENCODINGS, readDecoded, readEncoded, readRefusal, readResolved, type Encoding, type EncodingFormat } from '../lib/value-encoding';
import {
  BUILTIN_TYPE_NAMES,
  editToVariantJson,
  emptyEditValue,
  emptySchemaEdit,
  problemText,
  toEditValue,
  toSchemaEdit,
  type EditValue,
  type TypeSchema,
} from '../lib/value-forms';
import { useServices } from './context';
import { HeldTextField, useHeldText, useHeldValue } from './HeldText';
import { StatusText } from './StatusChip';
import { MONO } from './theme';
import { TypedValueEditor } from './ValueEditor';

type Failure = { code: number; name: string; text?: string };
type Resolved = { schema: TypeSchema; schemas: TypeSchema[] };
/** The Type choice that takes a data type by its node id. */
const BY_NODE_ID = 0;

export function ValueEditorPane() {
  const { client } = useServices();
  const [typeId, setTypeId] = useState(6);
  const [choice, setChoice] = useState(6);
  // The boxes a button reads keep their own text: Use this type, Decode and Encode send what they hold.
  const dataTypeBox = useHeldText();
  const hasDataType = useHeldValue(dataTypeBox, (t) => t.trim() !== '');
  const [resolved, setResolved] = useState<Resolved | null>(null);
  const [isArray, setIsArray] = useState(false);
  const [edit, setShownEdit] = useState<EditValue>(emptyEditValue(6));
  const editNow = useRef(edit);
  const setEdit = (next: EditValue) => {
    editNow.current = next;
    setShownEdit(next);
  };
  const [encoding, setEncoding] = useState<Encoding>('binary');
  const [format, setFormat] = useState<EncodingFormat>('raw');
  const encodedBox = useHeldText();
  const hasEncoded = useHeldValue(encodedBox, (t) => t.trim() !== '');
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const json = editToVariantJson(edit, typeId);

  const reset = (nextChoice: number, nextArray: boolean, nextResolved = resolved) => {
    setChoice(nextChoice);
    setIsArray(nextArray);
    setFailure(null);
    if (nextChoice === BY_NODE_ID) {
      setResolved(nextResolved);
      if (!nextResolved) return;
      const { schema, schemas } = nextResolved;
      setTypeId(schema.variantType);
      setEdit(nextArray ? toSchemaEdit(schema.id, [], true, schemas) : emptySchemaEdit(schema.id, schemas));
      return;
    }
    setTypeId(nextChoice);
    setEdit(nextArray ? { kind: 'array', typeId: nextChoice, items: [] } : emptyEditValue(nextChoice));
  };
  const custom = choice === BY_NODE_ID ? resolved : null;
  const ready = choice !== BY_NODE_ID || resolved !== null;

  const resolve = async () => {
    setBusy(true);
    setFailure(null);
    try {
      const dataTypeId = dataTypeBox.get().trim();
      const outcome = await client.operation('ResolveDataType', { dataTypeId });
      if (!isGood(outcome.status)) setFailure({ code: outcome.status, name: outcome.statusName, text: readRefusal(outcome.result) });
      else {
        const read = readResolved(dataTypeId, outcome.result);
        if (read.ok) reset(BY_NODE_ID, isArray, read.value);
        else setFailure({ code: 0x80070000, name: 'BadDecodingError', text: read.error });
      }
    } catch (error) {
      setFailure(failureOf(error));
    }
    setBusy(false);
  };

  const convert = async (direction: 'encode' | 'decode') => {
    const json = editToVariantJson(editNow.current, typeId);
    if (direction === 'encode' && !json.ok) return;
    setBusy(true);
    setFailure(null);
    try {
      const value = direction === 'encode' && json.ok ? json.value : encodedBox.get();
      const outcome = await client.operation(
        'ConvertValueEncoding',
        conversionRequest(direction, encoding, format, custom ? custom.schema.id : typeId, value),
      );
      if (!isGood(outcome.status)) setFailure({ code: outcome.status, name: outcome.statusName });
      else if (direction === 'encode') {
        const text = readEncoded(outcome.result);
        if (text.ok) encodedBox.set(text.value);
        else setFailure({ code: 0x80070000, name: 'BadDecodingError', text: text.error });
      } else {
        const variant = readDecoded(outcome.result);
        if (!variant.ok) setFailure({ code: 0x80070000, name: 'BadDecodingError', text: variant.error });
        else {
          setIsArray(variant.value.isArray);
          if (custom) setEdit(toSchemaEdit(custom.schema.id, variant.value.value, variant.value.isArray, custom.schemas));
          else {
            setTypeId(variant.value.typeId);
            setChoice(variant.value.typeId);
            setEdit(toEditValue(variant.value.typeId, variant.value.value, variant.value.isArray));
          }
        }
      }
    } catch (error) {
      setFailure(failureOf(error));
    }
    setBusy(false);
  };

  return (
    <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1.5, height: '100%', overflow: 'auto' }} className="zenk-value-editor-tool">
      <Box sx={{ display: 'flex', gap: 1 }}>
        <TextField select label="Type" value={choice} sx={{ width: 220 }} onChange={(e) => reset(Number(e.target.value), isArray)} className="zenk-value-type">
          {Object.entries(BUILTIN_TYPE_NAMES).map(([id, name]) => (
            <MenuItem key={id} value={Number(id)}>
              {name}
            </MenuItem>
          ))}
          <MenuItem value={BY_NODE_ID}>Data type by node id…</MenuItem>
        </TextField>
        <TextField select label="Rank" value={isArray ? 'array' : 'scalar'} sx={{ width: 140 }} onChange={(e) => reset(choice, e.target.value === 'array')}>
          <MenuItem value="scalar">Scalar</MenuItem>
          <MenuItem value="array">Array</MenuItem>
        </TextField>
        {choice === BY_NODE_ID ? (
          <>
            <HeldTextField
              held={dataTypeBox}
              label="Data type node id"
              onChange={() => setFailure(null)}
              sx={{ width: 280 }}
              className="zenk-data-type-id"
              slotProps={{ htmlInput: { style: { fontFamily: MONO } } }}
            />
            <Button variant="outlined" sx={{ height: 40, whiteSpace: 'nowrap', flex: 'none' }} disabled={busy || !hasDataType} onClick={() => void resolve()} className="zenk-resolve-button">
              Use this type
            </Button>
            {resolved ? (
              <Typography variant="body2" sx={{ alignSelf: 'center' }}>
                <b>{resolved.schema.name}</b> <Box component="span" sx={{ fontFamily: MONO, color: 'zenk.muted' }}>{resolved.schema.id}</Box>
              </Typography>
            ) : null}
          </>
        ) : null}
      </Box>
      {ready ? (
        <TypedValueEditor
          value={edit}
          onChange={(next) => {
            // What the last encode or decode said is of the value before this edit.
            setEdit(next);
            setFailure(null);
          }}
          enumValues={custom?.schema.enumValues}
          integerSemantic={custom?.schema.integerSemantic}
        />
      ) : null}
      {ready ? (
        <Typography variant="body2" sx={{ fontFamily: MONO, wordBreak: 'break-all' }} color={json.ok ? 'text.primary' : 'error'} className="zenk-variant-json">
          {json.ok ? json.value : problemText(json)}
        </Typography>
      ) : null}
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
        <TextField select label="Encoding" value={encoding} sx={{ width: 180 }} onChange={(e) => setEncoding(e.target.value as Encoding)} className="zenk-encoding">
          {ENCODINGS.map((option) => (
            <MenuItem key={option.value} value={option.value}>
              {option.label}
            </MenuItem>
          ))}
        </TextField>
        <TextField select label="Form" value={format} sx={{ width: 140 }} onChange={(e) => setFormat(e.target.value as EncodingFormat)}>
          <MenuItem value="raw">Value only</MenuItem>
          <MenuItem value="variant">Variant</MenuItem>
        </TextField>
        <Button variant="outlined" disabled={busy || !ready || !json.ok} onClick={() => void convert('encode')} className="zenk-encode-button">
          Encode
        </Button>
        <Button variant="outlined" disabled={busy || !ready || !hasEncoded} onClick={() => void convert('decode')} className="zenk-decode-button">
          Decode into the editor
        </Button>
      </Box>
      <HeldTextField
        held={encodedBox}
        label="Encoded value"
        multiline
        minRows={3}
        maxRows={12}
        onChange={() => setFailure(null)}
        className="zenk-encoded-value"
        slotProps={{ htmlInput: { style: { fontFamily: MONO, fontSize: 12 } } }}
      />
      {failure ? (
        <Typography variant="body2" className="zenk-encoding-error">
          <StatusText code={failure.code} name={failure.name} /> {failure.text}
        </Typography>
      ) : null}
    </Box>
  );
}
