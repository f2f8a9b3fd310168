// The Value Editor tool: a value of any built-in type edited with the typed editor, its Variant JSON, and the
// value in the OPC UA binary, XML or JSON encoding, both ways.
import { Box, Button, MenuItem, TextField, Typography } from '@mui/material';
import { useState } from 'react';
import { isGood } from '../lib/status-code';
import { conversionRequest, ENCODINGS, readDecoded, readEncoded, type Encoding, type EncodingFormat } from '../lib/value-encoding';
import { BUILTIN_TYPE_NAMES, editToVariantJson, emptyEditValue, toEditValue, type EditValue } from '../lib/value-forms';
import { useServices } from './context';
import { StatusText } from './StatusChip';
import { MONO } from './theme';
import { TypedValueEditor } from './ValueEditor';

type Failure = { code: number; name: string; text?: string };

export function ValueEditorPane() {
  const { client } = useServices();
  const [typeId, setTypeId] = useState(6);
  const [isArray, setIsArray] = useState(false);
  const [edit, setEdit] = useState<EditValue>(emptyEditValue(6));
  const [encoding, setEncoding] = useState<Encoding>('binary');
  const [format, setFormat] = useState<EncodingFormat>('raw');
  const [encoded, setEncoded] = useState('');
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const json = editToVariantJson(edit, typeId);

  const reset = (nextType: number, nextArray: boolean) => {
    setTypeId(nextType);
    setIsArray(nextArray);
    setEdit(nextArray ? { kind: 'array', typeId: nextType, items: [] } : emptyEditValue(nextType));
    setFailure(null);
  };

  const convert = async (direction: 'encode' | 'decode') => {
    if (direction === 'encode' && !json.ok) return;
    setBusy(true);
    setFailure(null);
    try {
      const value = direction === 'encode' && json.ok ? json.value : encoded;
      const outcome = await client.operation(
        'ConvertValueEncoding',
        conversionRequest(direction, encoding, format, typeId, value),
      );
      if (!isGood(outcome.status)) setFailure({ code: outcome.status, name: outcome.statusName });
      else if (direction === 'encode') {
        const text = readEncoded(outcome.result);
        if (text.ok) setEncoded(text.value);
        else setFailure({ code: 0x80070000, name: 'BadDecodingError', text: text.error });
      } else {
        const variant = readDecoded(outcome.result);
        if (!variant.ok) setFailure({ code: 0x80070000, name: 'BadDecodingError', text: variant.error });
        else {
          setTypeId(variant.value.typeId);
          setIsArray(variant.value.isArray);
          setEdit(toEditValue(variant.value.typeId, variant.value.value, variant.value.isArray));
        }
      }
    } catch (error) {
      setFailure({ code: 0x80020000, name: 'BadInternalError', text: error instanceof Error ? error.message : String(error) });
    }
    setBusy(false);
  };

  return (
    <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1.5, height: '100%', overflow: 'auto' }} className="zenk-value-editor-tool">
      <Box sx={{ display: 'flex', gap: 1 }}>
        <TextField select label="Type" value={typeId} sx={{ width: 220 }} onChange={(e) => reset(Number(e.target.value), isArray)}>
          {Object.entries(BUILTIN_TYPE_NAMES).map(([id, name]) => (
            <MenuItem key={id} value={Number(id)}>
              {name}
            </MenuItem>
          ))}
        </TextField>
        <TextField select label="Rank" value={isArray ? 'array' : 'scalar'} sx={{ width: 140 }} onChange={(e) => reset(typeId, e.target.value === 'array')}>
          <MenuItem value="scalar">Scalar</MenuItem>
          <MenuItem value="array">Array</MenuItem>
        </TextField>
      </Box>
      <TypedValueEditor value={edit} onChange={setEdit} />
      <Typography variant="body2" sx={{ fontFamily: MONO, wordBreak: 'break-all' }} color={json.ok ? 'text.primary' : 'error'} className="zenk-variant-json">
        {json.ok ? json.value : `${json.path} ${json.error}`.trim()}
      </Typography>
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
        <Button variant="outlined" disabled={busy || !json.ok} onClick={() => void convert('encode')} className="zenk-encode-button">
          Encode
        </Button>
        <Button variant="outlined" disabled={busy || encoded.trim() === ''} onClick={() => void convert('decode')} className="zenk-decode-button">
          Decode into the editor
        </Button>
      </Box>
      <TextField
        label="Encoded value"
        multiline
        minRows={3}
        maxRows={12}
        value={encoded}
        onChange={(e) => setEncoded(e.target.value)}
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
