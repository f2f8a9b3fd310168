// A method's input arguments as typed fields, Call, and the method's result with each argument's status in place.
import { Box, Button, Checkbox, FormControlLabel, Typography } from '@mui/material';
import { useCallback, useEffect, useRef, useState } from 'react';
import { failureOf } from '../lib/client';
import { callArguments, initialInputs, type ArgumentInput, type ArgumentSignature, type SchemaEntry } from '../lib/method-values';
import { isGood } from '../lib/status-code';
import { builtinTypeName, formatScalar, readVariant } from '../lib/value-forms';
import { useServices } from './context';
import { StatusText } from './StatusChip';
import { MONO } from './theme';
import { TypedValueEditor } from './ValueEditor';

interface Signature {
  inputArguments: ArgumentSignature[];
  outputArguments: ArgumentSignature[];
  schemas: SchemaEntry[];
}

interface CallResult {
  statusCode: number;
  statusCodeName: string;
  inputArgumentResults: number[];
  outputArguments: { valueJson: string; runtimeDataTypeId: string }[];
}

type Failure = { code: number; name: string; text?: string };


export function MethodCall({ objectId, methodId }: { objectId: string; methodId: string }) {
  const { client } = useServices();
  const [signature, setSignature] = useState<Signature | null>(null);
  const [inputs, setShownInputs] = useState<ArgumentInput[]>([]);
  // What the boxes hold now, ahead of the render that shows it: Call sends this.
  const inputsNow = useRef<ArgumentInput[]>([]);
  const setInputs = useCallback((next: ArgumentInput[]) => {
    inputsNow.current = next;
    setShownInputs(next);
  }, []);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [result, setResult] = useState<CallResult | null>(null);
  const [callFailure, setCallFailure] = useState<Failure | null>(null);
  const [calling, setCalling] = useState(false);
  // Inputs changed since the last call: its statuses are of other inputs and no longer shown.
  const [edited, setEdited] = useState(false);
  /** `change` gets the inputs as the boxes hold them now. */
  const changeInputs = (change: (now: ArgumentInput[]) => ArgumentInput[]) => {
    const next = change(inputsNow.current);
    setInputs(next);
    setEdited(true);
    setCallFailure(null);
  };

  const load = useCallback(async () => {
    setFailure(null);
    setResult(null);
    try {
      const outcome = await client.operation<Signature>('ReadMethodSignature', { methodId });
      if (!isGood(outcome.status) || !outcome.result) return setFailure({ code: outcome.status, name: outcome.statusName });
      setSignature(outcome.result);
      setInputs(initialInputs(outcome.result.inputArguments, outcome.result.schemas));
    } catch (error) {
      setFailure(failureOf(error));
    }
  }, [client, methodId, setInputs]);

  useEffect(() => {
    void load();
  }, [load]);

  if (failure)
    return (
      <Box sx={{ p: 1.5 }}>
        <StatusText code={failure.code} name={failure.name} /> {failure.text}
      </Box>
    );
  if (!signature) return <Box sx={{ p: 1.5, color: 'text.secondary' }}>Reading the signature…</Box>;

  const call = callArguments(inputs);
  const run = async () => {
    const call = callArguments(inputsNow.current);
    if (!call.ok) return;
    setCalling(true);
    setCallFailure(null);
    setResult(null);
    setEdited(false);
    try {
      const outcome = await client.operation<CallResult>('CallTyped', { objectId, methodId, inputArguments: call.value });
      if (isGood(outcome.status) && outcome.result) setResult(outcome.result);
      else setCallFailure({ code: outcome.status, name: outcome.statusName });
    } catch (error) {
      setCallFailure(failureOf(error));
    }
    setCalling(false);
  };

  return (
    <Box className="zenk-method-call" sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1.25, overflow: 'auto', height: '100%' }}>
      <Typography variant="subtitle2">Input arguments</Typography>
      {inputs.length === 0 ? <Typography variant="body2" color="text.secondary">None</Typography> : null}
      {inputs.map((input, index) => {
        const argumentStatus = edited ? undefined : result?.inputArgumentResults[index];
        return (
          <Box key={input.signature.key} sx={{ display: 'flex', flexDirection: 'column', gap: 0.5 }}>
            <Typography variant="body2">
              <b>{input.signature.name}</b> {input.typeName}
              {input.signature.constraint.valueRank >= 0 ? '[]' : ''}{' '}
              <Box component="span" sx={{ color: 'zenk.muted' }}>{input.signature.description}</Box>
            </Typography>
            {input.signature.optional ? (
              <FormControlLabel
                control={
                  <Checkbox
                    size="small"
                    checked={input.omitted}
                    onChange={(e) => changeInputs((now) => now.map((old, i) => (i === index ? { ...old, omitted: e.target.checked } : old)))}
                  />
                }
                label="Leave out (optional)"
              />
            ) : null}
            {!input.omitted ? (
              <TypedValueEditor
                value={input.edit}
                label={builtinTypeName(input.typeId)}
                onChange={(edit) => changeInputs((now) => now.map((old, i) => (i === index ? { ...old, edit } : old)))}
              />
            ) : null}
            {argumentStatus !== undefined && argumentStatus !== 0 ? <StatusText code={argumentStatus} /> : null}
          </Box>
        );
      })}
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Button variant="contained" disabled={!call.ok || calling} onClick={() => void run()}>
          Call
        </Button>
        {!call.ok ? (
          <Typography variant="body2" color="error">
            {call.path}: {call.error}
          </Typography>
        ) : null}
        {callFailure ? (
          <span className="zenk-call-outcome">
            <StatusText code={callFailure.code} name={callFailure.name} /> {callFailure.text}
          </span>
        ) : null}
        {result && !edited ? (
          <span className="zenk-call-outcome">
            <StatusText code={result.statusCode} name={result.statusCodeName} />
          </span>
        ) : null}
      </Box>
      {result && result.outputArguments.length > 0 ? (
        <>
          <Typography variant="subtitle2">{edited ? 'Output arguments of the last call' : 'Output arguments'}</Typography>
          {result.outputArguments.map((output, index) => {
            const variant = readVariant(JSON.parse(output.valueJson));
            const name = signature.outputArguments[index]?.name ?? `Output ${index + 1}`;
            const text = !variant
              ? 'empty'
              : variant.isArray
                ? `[${(variant.value as unknown[]).map((v) => formatScalar(variant.typeId, v)).join(', ')}]`
                : formatScalar(variant.typeId, variant.value);
            return (
              <Typography key={index} variant="body2">
                <b>{name}</b> <span style={{ fontFamily: MONO }}>{text}</span>{' '}
                <Box component="span" sx={{ color: 'zenk.muted' }}>{variant ? builtinTypeName(variant.typeId) : ''}</Box>
              </Typography>
            );
          })}
        </>
      ) : null}
    </Box>
  );
}
