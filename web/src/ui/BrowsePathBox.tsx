// The browse-path box of Explore: resolves a path from a start node and selects the target in the tree.
import { Box, Button, CircularProgress, Link, Tooltip, Typography } from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import { readAttribute, type ReferenceEntry } from '../lib/address-space';
import { browsePathText, nodeClassFromText, OBJECTS_FOLDER, prefixTexts, readTargets, type ResolvedTarget } from '../lib/browse-path';
import { failureOf } from '../lib/client';
import { sameNodeId } from '../lib/node-management';
import { displayNameText } from '../lib/node-names';
import { isGood, parseStatusCode } from '../lib/status-code';
import { useServices } from './context';
import { StatusText } from './StatusChip';
import { HeldTextField, useHeldText, useHeldValue } from './HeldText';
import { MONO } from './theme';

const ROOT_FOLDER = 'ns=0;i=84';
type Failure = { code: number; name: string; text?: string };

/** The height of the outcome line: one line of body text. */
const OUTCOME_LINE_HEIGHT = 20;

export function BrowsePathBox(props: {
  selectedNodeId: string | null;
  /** Expands the tree along the node ids and selects the last; false when the tree cannot show it. */
  reveal: (chain: string[]) => Promise<boolean>;
  /** Shows a node in Explore without the tree. */
  show: (node: ReferenceEntry) => void;
}) {
  const { client } = useServices();
  // The boxes keep their own text: Resolve sends what they hold.
  const startBox = useHeldText(OBJECTS_FOLDER);
  const pathBox = useHeldText('');
  const start = useHeldValue(startBox, (t) => t);
  const path = useHeldValue(pathBox, (t) => t);
  // The boxes' texts of the last Resolve: its targets are reached along that path.
  const resolved = useRef({ start: OBJECTS_FOLDER, path: '' });
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [targets, setTargets] = useState<ResolvedTarget[]>([]);
  const [note, setNote] = useState('');
  const text = browsePathText(start, path);
  // The node this box showed last: what the box says belongs to it, and goes when another node is viewed.
  const shownTarget = useRef<string | null>(null);
  useEffect(() => {
    if (props.selectedNodeId !== null && shownTarget.current !== null && sameNodeId(props.selectedNodeId, shownTarget.current)) return;
    shownTarget.current = null;
    setFailure(null);
    setNote('');
    setTargets([]);
  }, [props.selectedNodeId]);

  const resolve = async (text: string): Promise<{ targets: ResolvedTarget[]; failure?: Failure }> => {
    const outcome = await client.operation('ResolveBrowsePath', { path: text });
    if (!isGood(outcome.status)) return { targets: [], failure: { code: outcome.status, name: outcome.statusName } };
    return { targets: readTargets(outcome.result) };
  };

  const entryOf = async (nodeId: string): Promise<ReferenceEntry> => {
    const read = (attributeId: number) =>
      client.operation<{ valueText?: string }>('Read', readAttribute(nodeId, attributeId)).then(
        (outcome) => (isGood(outcome.status) ? outcome.result?.valueText : undefined),
        () => undefined,
      );
    const [nodeClass, browseName, displayName] = await Promise.all([read(2), read(3), read(4)]);
    return {
      nodeId,
      browseName: browseName ?? '',
      browsePathElement: browseName ?? '',
      displayName: displayName ? displayNameText(displayName) : nodeId,
      referenceTypeId: '',
      typeDefinitionId: '',
      nodeClass: nodeClassFromText(nodeClass),
      isForward: true,
      isRemote: false,
    };
  };

  /** Selects the target: through the tree when every node on the way resolves, else in Explore alone. */
  const select = async (target: ResolvedTarget, start: string, path: string) => {
    setNote('');
    shownTarget.current = target.nodeId;
    if (target.isRemote) return setNote('The target is on another server.');
    const prefixes = prefixTexts(start, path);
    const steps = await Promise.all(prefixes.slice(0, -1).map((prefix) => resolve(prefix)));
    const way = steps.map((step) => step.targets.find((t) => !t.isRemote)?.nodeId ?? '');
    const startId = start.trim() || OBJECTS_FOLDER;
    const chain = [...(sameNodeId(startId, OBJECTS_FOLDER) ? [ROOT_FOLDER] : []), startId, ...way, target.nodeId];
    if (way.every((id) => id !== '') && (await props.reveal(chain))) return;
    props.show(await entryOf(target.nodeId));
    setNote('The tree has not loaded the way to this node: it shows in Explore only.');
  };

  const run = async () => {
    const [start, path] = [startBox.get(), pathBox.get()];
    const text = browsePathText(start, path);
    if (!text.ok || path.trim() === '') return;
    resolved.current = { start, path };
    setBusy(true);
    setFailure(null);
    setTargets([]);
    setNote('');
    try {
      const answer = await resolve(text.text);
      if (answer.failure) setFailure(answer.failure);
      else if (answer.targets.length === 0) setFailure({ code: parseStatusCode('BadNoMatch') ?? 0x80000000, name: 'BadNoMatch', text: 'No node is at the end of this path.' });
      else {
        setTargets(answer.targets);
        await select(answer.targets[0], start, path);
      }
    } catch (error) {
      setFailure(failureOf(error));
    }
    setBusy(false);
  };

  return (
    <Box className="zenk-browse-path" sx={{ display: 'flex', flexDirection: 'column', gap: 0.5, px: 1.5, py: 0.75, borderBottom: 1, borderColor: 'divider' }}>
      <Box
        component="form"
        sx={{ display: 'flex', gap: 1, alignItems: 'flex-start' }}
        onSubmit={(event) => {
          event.preventDefault();
          void run();
        }}
      >
        <HeldTextField
          held={startBox}
          label="Start node"
          size="small"
          className="zenk-browse-path-start"
          onChange={() => setFailure(null)}
          slotProps={{ htmlInput: { style: { fontFamily: MONO, fontSize: 12 } } }}
          sx={{ width: 170 }}
        />
        <Tooltip title="Start at the node selected in the tree">
          <span>
            <Button size="small" sx={{ height: 40, whiteSpace: 'nowrap' }} disabled={!props.selectedNodeId} onClick={() => props.selectedNodeId && startBox.set(props.selectedNodeId)}>
              Selected
            </Button>
          </span>
        </Tooltip>
        <HeldTextField
          held={pathBox}
          label="Browse path"
          size="small"
          placeholder="/0:Server/0:ServerStatus/0:State"
          className="zenk-browse-path-text"
          error={path !== '' && !text.ok}
          onChange={() => setFailure(null)}
          slotProps={{ htmlInput: { style: { fontFamily: MONO, fontSize: 12 } } }}
          sx={{ flex: 1 }}
        />
        <Button type="submit" variant="outlined" className="zenk-browse-path-resolve" sx={{ height: 40 }} disabled={busy || !text.ok || path.trim() === ''}>
          {busy ? <CircularProgress size={16} /> : 'Resolve'}
        </Button>
      </Box>
      {/* One line always there for what Resolve found, or why not: an outcome never pushes the tabs below down. */}
      <Box
        className="zenk-browse-path-line"
        sx={{ height: OUTCOME_LINE_HEIGHT, display: 'flex', alignItems: 'center', gap: 1, whiteSpace: 'nowrap', overflow: 'hidden', '& > *': { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } }}
      >
        {path !== '' && !text.ok ? (
          <Typography variant="body2" color="error" className="zenk-browse-path-error">
            {text.error}
          </Typography>
        ) : null}
        {failure ? (
          <Typography variant="body2" className="zenk-browse-path-outcome">
            <StatusText code={failure.code} name={failure.name} /> {failure.text}
          </Typography>
        ) : null}
        {targets.length > 1 ? (
          <Typography variant="body2" className="zenk-browse-path-targets" sx={{ overflowX: 'auto', textOverflow: 'clip' }}>
            {targets.length} targets:{' '}
            {targets.map((t) => (
              <Link key={t.nodeId} component="button" type="button" sx={{ fontFamily: MONO, mr: 1 }} onClick={() => void select(t, resolved.current.start, resolved.current.path)}>
                {t.nodeId}
              </Link>
            ))}
          </Typography>
        ) : null}
        {targets.length === 1 ? (
          <Typography variant="body2" className="zenk-browse-path-outcome" color="text.secondary">
            Target <span style={{ fontFamily: MONO }}>{targets[0].nodeId}</span>
            {note ? ` · ${note}` : ''}
          </Typography>
        ) : note ? (
          <Typography variant="body2" color="text.secondary">
            {note}
          </Typography>
        ) : null}
      </Box>
    </Box>
  );
}
