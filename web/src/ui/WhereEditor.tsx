// The Where condition of the Events pane: query text with its syntax error underlined where it is, or the
// visual builder of blocks; switching converts through the same language, so the condition stays exactly.
import AddCircleOutline from '@mui/icons-material/AddCircleOutlineOutlined';
import Close from '@mui/icons-material/Close';
import { Box, Button, IconButton, MenuItem, Select, TextField, ToggleButton, ToggleButtonGroup, Tooltip, Typography } from '@mui/material';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { BUILTIN_TYPE_NAMES, formatScalar, parseScalar } from '../lib/value-forms';
import {
  AND,
  blockIds,
  compileWhere,
  fieldFromJson,
  fieldToJson,
  formatField,
  modelToText,
  OPERATORS,
  OR,
  parseField,
  textToModel,
  visualModelToFilter,
  WhereError,
  type WhereBlock,
  type WhereOperandModel,
} from '../lib/where-language';
import { MONO } from './theme';

export type WhereMode = 'text' | 'visual';

export interface WhereState {
  mode: WhereMode;
  text: string;
  model: WhereBlock | null;
}

/** What the empty Where box says: no condition, so every event passes, and how a condition looks. */
export const EMPTY_WHERE_HINT = 'No condition: every event is shown. For example /Severity > 400';

export const emptyWhere = (): WhereState => ({ mode: 'text', text: '', model: null });

/** The language error of the condition as it stands; null when it is valid. */
export function whereProblem(state: WhereState): WhereError | null {
  try {
    if (state.mode === 'text') compileWhere(state.text);
    else visualModelToFilter(state.model);
    return null;
  } catch (error) {
    if (error instanceof WhereError) return error;
    throw error;
  }
}

/** Literal types the builder offers. */
const LITERAL_TYPES = [1, 3, 5, 6, 7, 8, 11, 12, 13, 17, 21];
const FIXED_COUNTS: Record<number, number> = { 1: 1, 7: 1, 14: 1, 8: 3 };
const VARIABLE = new Set([AND, OR, 9]);
const SEVERITY_FIELD = fieldToJson({ typeDefinitionId: 'i=2041', browsePath: [{ ns: 0, name: 'Severity' }], attributeId: 13, indexRange: '' });

/** A block id the model does not use yet; taken ids go into `used`. */
function newId(model: WhereBlock | null, used = blockIds(model)): string {
  for (let i = 1; ; ++i)
    if (!used.has(`b${i}`)) {
      used.add(`b${i}`);
      return `b${i}`;
    }
}

const defaultComparison = (id: string): WhereBlock => ({
  id,
  operator: 4,
  operands: [
    { kind: 'field', operandJson: SEVERITY_FIELD },
    { kind: 'literal', valueJson: '{"UaType":5,"Value":500}' },
  ],
});

const defaultOperand = (operator: number, position: number): WhereOperandModel =>
  operator === 14
    ? { kind: 'literal', valueJson: '{"UaType":17,"Value":"i=2041"}' }
    : position === 0 || operator === 1
      ? { kind: 'field', operandJson: SEVERITY_FIELD }
      : { kind: 'literal', valueJson: '{"UaType":5,"Value":500}' };

/** Changes a block's operator, padding or trimming its operands to what the operator takes. */
function withOperator(block: WhereBlock, operator: number, model: WhereBlock | null): WhereBlock {
  let operands = block.operands.slice();
  const wantsConditions = operator === AND || operator === OR || operator === 7;
  const fixed = FIXED_COUNTS[operator] ?? (VARIABLE.has(operator) ? Math.max(2, Math.min(operands.length, 64)) : 2);
  operands = operands.slice(0, fixed);
  const used = blockIds(model);
  while (operands.length < fixed)
    operands.push(
      wantsConditions
        ? { kind: 'expression', node: defaultComparison(newId(model, used)) }
        : defaultOperand(operator, operands.length),
    );
  return { ...block, operator, operands };
}

function replaceBlock(model: WhereBlock, id: string, change: (block: WhereBlock) => WhereBlock | null): WhereBlock | null {
  if (model.id === id) return change(model);
  return {
    ...model,
    operands: model.operands.map((o) =>
      o.kind === 'expression' && o.node ? { ...o, node: replaceBlock(o.node, id, change) } : o,
    ),
  };
}

export function WhereEditor({
  value,
  onChange,
  highlight,
  problem: known,
  latest,
}: {
  value: WhereState;
  /** The condition as the box holds it now, when it runs ahead of `value` (the text renders after its keys). */
  latest?: () => WhereState;
  onChange: (next: WhereState) => void;
  /** The condition's language error when the caller has compiled it already. */
  problem?: WhereError | null;
  /** A problem reported from elsewhere (the native check, the server's filter result). */
  highlight: { blockId: string; message: string } | null;
}) {
  const [switchError, setSwitchError] = useState('');
  const compiled = useMemo(() => (known === undefined ? whereProblem(value) : null), [known, value]);
  const problem = known === undefined ? compiled : known;

  const switchTo = (mode: WhereMode | null) => {
    const now = latest?.() ?? value;
    if (!mode || mode === now.mode) return;
    setSwitchError('');
    if (mode === 'visual') {
      const { model, error } = textToModel(now.text);
      if (error) return setSwitchError(error.message);
      onChange({ mode, text: now.text, model });
    } else {
      try {
        onChange({ mode, text: modelToText(now.model), model: now.model });
      } catch (error) {
        setSwitchError(error instanceof Error ? error.message : String(error));
      }
    }
  };

  const errorBlock = highlight?.blockId || problem?.blockId || '';
  return (
    <Box className="zenk-where-editor" sx={{ display: 'flex', flexDirection: 'column', gap: 0.75 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="subtitle2">Where</Typography>
        <ToggleButtonGroup size="small" exclusive value={value.mode} onChange={(_, mode) => switchTo(mode)} sx={{ '& .MuiToggleButton-root': { py: 0, px: 1.25, height: 24, fontSize: 12, textTransform: 'none' } }}>
          <ToggleButton value="text" className="zenk-where-mode-text">Text</ToggleButton>
          <ToggleButton value="visual" className="zenk-where-mode-visual">Visual</ToggleButton>
        </ToggleButtonGroup>
        {switchError ? (
          <Typography variant="caption" color="error" className="zenk-where-switch-error">
            {switchError}
          </Typography>
        ) : null}
      </Box>
      {value.mode === 'text' ? (
        <WhereText text={value.text} onChange={(text) => onChange({ ...value, text })} problem={problem} />
      ) : (
        <Box className="zenk-where-visual" sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 0.75, maxHeight: 220, overflow: 'auto' }}>
          {value.model ? (
            <BlockView
              block={value.model}
              root={value.model}
              errorBlock={errorBlock}
              onChange={(model) => onChange({ ...value, model })}
              onRemove={() => onChange({ ...value, model: null })}
            />
          ) : (
            <Button size="small" startIcon={<AddCircleOutline />} onClick={() => onChange({ ...value, model: defaultComparison('b1') })}>
              Add condition
            </Button>
          )}
        </Box>
      )}
      {value.mode === 'visual' && (problem || highlight) ? (
        <Typography variant="caption" color="error" className="zenk-where-error">
          {(highlight ?? problem)!.message}
        </Typography>
      ) : null}
      {value.mode === 'text' && !problem && highlight ? (
        <Typography variant="caption" color="error" className="zenk-where-error">
          {highlight.message}
        </Typography>
      ) : null}
    </Box>
  );
}

/** The span a syntax error underlines: the word at the position, or one cell past the end. */
function errorSpan(text: string, position: number): [number, number] {
  if (position >= text.length) return [text.length, text.length + 1];
  let end = position;
  while (end < text.length && !/\s/.test(text[end])) ++end;
  return [position, Math.max(end, position + 1)];
}

function WhereText({ text, onChange, problem }: { text: string; onChange: (text: string) => void; problem: WhereError | null }) {
  const backdrop = useRef<HTMLDivElement>(null);
  const positioned = problem && problem.position >= 0 ? problem : null;
  const [start, end] = positioned ? errorSpan(text, positioned.position) : [0, 0];
  const shared = { fontFamily: MONO, fontSize: 12, lineHeight: '18px', padding: '6px 8px', whiteSpace: 'pre-wrap', wordBreak: 'break-all' } as const;
  return (
    <Box>
      <Box sx={{ position: 'relative', border: 1, borderColor: problem ? 'error.main' : 'divider', borderRadius: 1, bgcolor: 'zenk.surface' }}>
        <Box ref={backdrop} aria-hidden sx={{ ...shared, position: 'absolute', inset: 0, color: 'transparent', overflow: 'hidden', pointerEvents: 'none' }}>
          {positioned ? (
            <>
              {text.slice(0, start)}
              <Box component="span" className="zenk-where-underline" sx={{ textDecoration: (t) => `underline wavy ${t.palette.zenk.where.underline}`, textDecorationSkipInk: 'none', bgcolor: 'zenk.where.underlineBack' }}>
                {end > text.length ? text.slice(start) + '\u00a0' : text.slice(start, end)}
              </Box>
              {text.slice(end)}
            </>
          ) : (
            text
          )}
        </Box>
        <textarea
          className="zenk-where-text"
          aria-label="Where condition"
          spellCheck={false}
          // The box keeps its own text: a key shows at once, whatever render of the editor is still to come.
          defaultValue={text}
          // An example alone would read as a filter in force: the empty box lets every event through.
          placeholder={EMPTY_WHERE_HINT}
          rows={3}
          onChange={(event) => onChange(event.target.value)}
          onScroll={(event) => {
            if (backdrop.current) backdrop.current.scrollTop = event.currentTarget.scrollTop;
          }}
          style={{ ...shared, position: 'relative', display: 'block', width: '100%', border: 0, outline: 'none', background: 'transparent', resize: 'vertical', boxSizing: 'border-box', minHeight: 58, margin: 0 }}
        />
      </Box>
      {problem ? (
        <Typography variant="caption" color="error" className="zenk-where-error" sx={{ fontFamily: positioned ? MONO : undefined }}>
          {positioned ? `Column ${positioned.position + 1}: ${problem.message}` : problem.message}
        </Typography>
      ) : null}
    </Box>
  );
}

function BlockView({
  block,
  root,
  errorBlock,
  onChange,
  onRemove,
  level = 1,
  lead,
}: {
  block: WhereBlock;
  root: WhereBlock;
  errorBlock: string;
  onChange: (root: WhereBlock | null) => void;
  onRemove: () => void;
  level?: number;
  /** Controls of the operand that holds this block, shown in front of its operator. */
  lead?: ReactNode;
}) {
  const update = (change: (b: WhereBlock) => WhereBlock | null) => onChange(replaceBlock(root, block.id, change));
  const setOperand = (index: number, operand: WhereOperandModel) =>
    update((b) => ({ ...b, operands: b.operands.map((o, i) => (i === index ? operand : o)) }));
  const variable = VARIABLE.has(block.operator);
  const minimum = variable ? 2 : 0;
  return (
    <Box
      className="zenk-where-block"
      data-block-id={block.id}
      sx={{
        borderLeft: 3,
        borderColor: block.id === errorBlock ? 'error.main' : level % 2 ? 'zenk.where.border' : 'zenk.where.borderAlt',
        bgcolor: block.id === errorBlock ? 'zenk.where.errorBlock' : level % 2 ? 'zenk.where.block' : 'zenk.where.blockAlt',
        pl: 1,
        py: 0.25,
        my: 0.25,
      }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, height: 28 }}>
        {lead}
        <Select
          value={block.operator}
          onChange={(event) => update((b) => withOperator(b, Number(event.target.value), root))}
          inputProps={{ 'aria-label': 'Operator' }}
          className="zenk-where-operator"
          sx={{ height: 24, fontSize: 12, minWidth: 150 }}
        >
          {Object.entries(OPERATORS).map(([code, op]) => (
            <MenuItem key={code} value={Number(code)} dense>
              {op.label}
            </MenuItem>
          ))}
        </Select>
        <Typography variant="caption" color="text.secondary" sx={{ fontFamily: MONO }}>
          {block.id}
        </Typography>
        <Box sx={{ flex: 1 }} />
        {variable ? (
          <Tooltip title="Add operand">
            <IconButton size="small" aria-label="Add operand" onClick={() => update((b) => ({ ...b, operands: [...b.operands, b.operator === 9 ? defaultOperand(9, 1) : { kind: 'expression', node: defaultComparison(newId(root)) }] }))}>
              <AddCircleOutline sx={{ fontSize: 16 }} />
            </IconButton>
          </Tooltip>
        ) : null}
        <Tooltip title="Remove this condition">
          <IconButton size="small" aria-label="Remove condition" onClick={onRemove}>
            <Close sx={{ fontSize: 16 }} />
          </IconButton>
        </Tooltip>
      </Box>
      {block.operands.map((operand, index) => (
        <OperandRow
          key={index}
          operand={operand}
          canRemove={variable && block.operands.length > minimum}
          onRemove={() => update((b) => ({ ...b, operands: b.operands.filter((_, i) => i !== index) }))}
          onKind={(kind) =>
            setOperand(
              index,
              kind === 'expression'
                ? { kind, node: defaultComparison(newId(root)) }
                : kind === 'field'
                  ? { kind, operandJson: SEVERITY_FIELD }
                  : { kind, valueJson: '{"UaType":5,"Value":500}' },
            )
          }
          onChange={(next) => setOperand(index, next)}
          nested={(lead) =>
            operand.kind === 'expression' && operand.node ? (
              <BlockView
                block={operand.node}
                root={root}
                errorBlock={errorBlock}
                level={level + 1}
                lead={lead}
                onChange={onChange}
                onRemove={() =>
                  variable && block.operands.length > minimum
                    ? update((b) => ({ ...b, operands: b.operands.filter((_, i) => i !== index) }))
                    : setOperand(index, { kind: 'field', operandJson: SEVERITY_FIELD })
                }
              />
            ) : null
          }
        />
      ))}
    </Box>
  );
}

function OperandRow({
  operand,
  canRemove,
  onRemove,
  onKind,
  onChange,
  nested,
}: {
  operand: WhereOperandModel;
  canRemove: boolean;
  onRemove: () => void;
  onKind: (kind: WhereOperandModel['kind']) => void;
  onChange: (operand: WhereOperandModel) => void;
  /** The nested block of an expression operand, given the operand's own controls. */
  nested: (lead: ReactNode) => ReactNode;
}) {
  const kind = (
    <Select
      value={operand.kind}
      onChange={(event) => onKind(event.target.value as WhereOperandModel['kind'])}
      inputProps={{ 'aria-label': 'Operand kind' }}
      sx={{ height: 24, fontSize: 12, width: 104, flex: 'none' }}
    >
      <MenuItem value="field" dense>Field</MenuItem>
      <MenuItem value="literal" dense>Literal</MenuItem>
      <MenuItem value="expression" dense>Condition</MenuItem>
    </Select>
  );
  const remove = canRemove ? (
    <IconButton size="small" aria-label="Remove operand" onClick={onRemove}>
      <Close sx={{ fontSize: 14 }} />
    </IconButton>
  ) : null;
  if (operand.kind === 'expression' && operand.node) return <Box sx={{ pl: 1 }}>{nested(kind)}</Box>;
  return (
    <Box sx={{ pl: 1, display: 'flex', alignItems: 'center', gap: 0.75, minHeight: 28 }}>
      {kind}
      {operand.kind === 'field' ? <FieldInput operand={operand} onChange={onChange} /> : null}
      {operand.kind === 'literal' ? <LiteralInput operand={operand} onChange={onChange} /> : null}
      {remove}
    </Box>
  );
}

const inputSx = { '& input': { py: '2px', fontSize: 12, fontFamily: MONO } };

function FieldInput({ operand, onChange }: { operand: { kind: 'field'; operandJson: string }; onChange: (o: WhereOperandModel) => void }) {
  const field = fieldFromJson(operand.operandJson);
  const shown = field ? formatField(field).replaceAll('%2e', '.').replaceAll('%21', '!') : '';
  const [draft, setDraft] = useState(shown);
  const [error, setError] = useState('');
  useEffect(() => setDraft(shown), [shown]);
  return (
    <TextField
      value={draft}
      error={Boolean(error)}
      title={error}
      className="zenk-where-field"
      slotProps={{ htmlInput: { 'aria-label': 'Event field' } }}
      sx={{ width: 220, ...inputSx }}
      onChange={(event) => {
        setDraft(event.target.value);
        try {
          onChange({ kind: 'field', operandJson: fieldToJson(parseField(event.target.value)) });
          setError('');
        } catch (e) {
          setError(e instanceof Error ? e.message : String(e));
        }
      }}
    />
  );
}

function LiteralInput({ operand, onChange }: { operand: { kind: 'literal'; valueJson: string }; onChange: (o: WhereOperandModel) => void }) {
  let parsed: { UaType?: number; Value?: unknown } = {};
  try {
    parsed = JSON.parse(operand.valueJson);
  } catch {
    // Shown as an empty String literal.
  }
  const type = typeof parsed.UaType === 'number' ? parsed.UaType : 12;
  const isArray = Array.isArray(parsed.Value);
  const shown =
    type === 21 ? String((parsed.Value as { Text?: string } | undefined)?.Text ?? '') : isArray ? JSON.stringify(parsed.Value) : formatScalar(type, parsed.Value ?? '');
  const [draft, setDraft] = useState(shown);
  const [error, setError] = useState('');
  useEffect(() => setDraft(shown), [shown]);
  const commit = (nextType: number, text: string) => {
    setDraft(text);
    if (nextType === 21) {
      setError('');
      return onChange({ kind: 'literal', valueJson: JSON.stringify({ UaType: 21, Value: { Text: text } }) });
    }
    const check = parseScalar(nextType, text);
    if (!check.ok) return setError(check.error);
    setError('');
    onChange({ kind: 'literal', valueJson: JSON.stringify({ UaType: nextType, Value: check.value }) });
  };
  return (
    <>
      <Select
        value={LITERAL_TYPES.includes(type) ? type : ''}
        displayEmpty
        renderValue={() => BUILTIN_TYPE_NAMES[type] ?? `Type ${type}`}
        onChange={(event) => commit(Number(event.target.value), draft)}
        inputProps={{ 'aria-label': 'Literal type' }}
        sx={{ height: 24, fontSize: 12, width: 120 }}
      >
        {LITERAL_TYPES.map((t) => (
          <MenuItem key={t} value={t} dense>
            {BUILTIN_TYPE_NAMES[t]}
          </MenuItem>
        ))}
      </Select>
      <TextField
        value={draft}
        error={Boolean(error)}
        title={error}
        disabled={isArray}
        className="zenk-where-literal"
        slotProps={{ htmlInput: { 'aria-label': 'Literal value' } }}
        sx={{ width: 200, ...inputSx }}
        onChange={(event) => commit(type, event.target.value)}
      />
      {error ? (
        <Typography variant="caption" color="error">
          {error}
        </Typography>
      ) : null}
    </>
  );
}
