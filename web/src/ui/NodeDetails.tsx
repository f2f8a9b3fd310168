// The Explore tab's view of one node: attributes, references and, for a variable, its typed value.
import AddCircleOutline from '@mui/icons-material/AddCircleOutlineOutlined';
import AddLink from '@mui/icons-material/AddLink';
import DeleteOutline from '@mui/icons-material/DeleteOutlined';
import OpenInNew from '@mui/icons-material/OpenInNew';
import ShowChart from '@mui/icons-material/ShowChart';
import Star from '@mui/icons-material/Star';
import StarBorder from '@mui/icons-material/StarBorder';
import { Box, Button, IconButton, Link, Tab, Tabs, Tooltip, Typography } from '@mui/material';
import { type GridColDef } from '@mui/x-data-grid';
import { useEffect, useState } from 'react';
import {
  attributeRow,
  attributesOf,
  browseReferences,
  nodeClassName,
  readAttribute,
  readBrowsePage,
  shownAttributes,
  type AttributeRow,
  type ReferenceEntry,
} from '../lib/address-space';
import { failureOf } from '../lib/client';
import { windowAction } from '../lib/host';
import { nameWithId } from '../lib/node-names';
import { isGood } from '../lib/status-code';
import { useNodeNames, useServices } from './context';
import { NodeClassIcon } from './NodeClassIcon';
import { StatusText } from './StatusChip';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT } from './theme';
import { MethodCall } from './MethodCall';
import type { NodeEdit } from './NodeEditDialog';
import { VariableValue } from './ValueEditor';
import { PagedDataGrid } from './PagedDataGrid';

export function NodeDetails(props: {
  node: ReferenceEntry;
  /** The node the selection came from: the object a method is called on. */
  parentNodeId: string;
  onNavigate: (ref: ReferenceEntry) => void;
  isShortcut: boolean;
  onToggleShortcut: () => void;
  /** Opens an editing dialog; the details read the node again when revision changes. */
  onEdit?: (edit: NodeEdit) => void;
  revision?: number;
  /** Monitors the node (a variable) in the Monitoring tab. */
  onMonitor?: () => void;
}) {
  const { node, parentNodeId, onNavigate, onEdit } = props;
  const { client } = useServices();
  const names = useNodeNames();
  const [tab, setTab] = useState(0);
  const [attributes, setAttributes] = useState<AttributeRow[] | null>(null);
  const [references, setReferences] = useState<{ rows: ReferenceEntry[]; error?: { code: number; name: string } } | null>(null);

  useEffect(() => {
    let current = true;
    setAttributes(null);
    setReferences(null);
    // Only the attributes of the node's class are asked for; each row shows its own status.
    void Promise.all(
      attributesOf(node.nodeClass).map(([id, name]) =>
        client.operation<{ valueText?: string }>('Read', readAttribute(node.nodeId, id)).then(
          (outcome) => attributeRow(id, name, { status: outcome.status, statusName: outcome.statusName, valueText: outcome.result?.valueText }),
          (error: unknown) => {
            const failure = failureOf(error);
            return { ...attributeRow(id, name, { status: failure.code, statusName: failure.name }), value: failure.text };
          },
        ),
      ),
    ).then((rows) => current && setAttributes(shownAttributes(rows)));
    client.operation('Browse', browseReferences(node.nodeId)).then(
      (outcome) =>
        current &&
        setReferences(
          isGood(outcome.status)
            ? { rows: readBrowsePage(outcome.result).references }
            : { rows: [], error: { code: outcome.status, name: outcome.statusName } },
        ),
      (error: Error) => current && setReferences({ rows: [], error: { code: 0x80020000, name: error.message } }),
    );
    return () => {
      current = false;
    };
  }, [client, node.nodeId, node.nodeClass, props.revision]);

  const attributeColumns: GridColDef<AttributeRow>[] = [
    { field: 'name', headerName: 'Attribute', width: 170 },
    {
      field: 'value',
      headerName: 'Value',
      flex: 1,
      minWidth: 180,
      cellClassName: 'zenk-mono',
      valueGetter: (value: string, row) => (row.nodeId ? nameWithId(names.nameOf(row.nodeId), row.nodeId) : value),
    },
    { field: 'dataType', headerName: 'Data type', width: 110 },
    {
      field: 'status',
      headerName: 'Status',
      width: 230,
      renderCell: (params) => <StatusText code={params.row.status} name={params.row.statusName} />,
    },
  ];

  const referenceColumns: GridColDef<ReferenceEntry & { id: number }>[] = [
    { field: 'isForward', headerName: 'Direction', width: 90, valueGetter: (value) => (value ? 'Forward' : 'Inverse') },
    {
      field: 'referenceTypeId',
      headerName: 'Reference type',
      width: 280,
      cellClassName: 'zenk-mono',
      valueGetter: (value: string) => nameWithId(names.nameOf(value), value),
    },
    {
      field: 'displayName',
      headerName: 'Target',
      flex: 1,
      minWidth: 180,
      renderCell: (params) => (
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, height: '100%' }}>
          <NodeClassIcon nodeClass={params.row.nodeClass} />
          <Link component="button" onClick={() => onNavigate(params.row)} underline="hover">
            {params.row.displayName}
          </Link>
        </Box>
      ),
    },
    { field: 'nodeId', headerName: 'Node id', width: 200, cellClassName: 'zenk-mono' },
    ...(onEdit
      ? [
          {
            field: 'delete',
            headerName: '',
            width: 44,
            sortable: false,
            renderCell: (params) => (
              <Tooltip title="Delete this reference">
                <IconButton
                  size="small"
                  className="zenk-delete-reference"
                  aria-label={`Delete the reference to ${params.row.displayName}`}
                  onClick={() => onEdit({ kind: 'deleteReference', source: node, reference: params.row })}
                >
                  <DeleteOutline fontSize="small" />
                </IconButton>
              </Tooltip>
            ),
          } satisfies GridColDef<ReferenceEntry & { id: number }>,
        ]
      : []),
  ];

  const isVariable = node.nodeClass === 2 || node.nodeClass === 16;
  const isMethod = node.nodeClass === 4;
  // The Value and Call tabs stay chosen while the selection moves between nodes that have them.
  const shown = (tab === 2 && !isVariable) || (tab === 3 && !isMethod) ? 0 : tab;
  return (
    <Box className="zenk-node-details" sx={{ height: '100%', display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 1 }}>
        <NodeClassIcon nodeClass={node.nodeClass} />
        <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
          {node.displayName}
        </Typography>
        <Typography variant="body2" color="text.secondary">
          {nodeClassName(node.nodeClass)}
        </Typography>
        <Typography variant="body2" sx={{ fontFamily: MONO, color: 'text.secondary' }}>
          {node.nodeId}
        </Typography>
        <Box sx={{ flex: 1 }} />
        {props.onMonitor && node.nodeClass === 2 ? (
          <Tooltip describeChild title="Monitor its value in the Monitoring tab">
            <Button size="small" variant="outlined" startIcon={<ShowChart fontSize="small" />} className="zenk-details-monitor" onClick={props.onMonitor} sx={{ height: 28 }}>
              Monitor
            </Button>
          </Tooltip>
        ) : null}
        {onEdit ? (
          <>
            <Tooltip title="Add a node under this node">
              <IconButton size="small" className="zenk-details-add-node" onClick={() => onEdit({ kind: 'addNode', parent: node })}>
                <AddCircleOutline fontSize="small" />
              </IconButton>
            </Tooltip>
            <Tooltip title="Add a reference from this node">
              <IconButton size="small" className="zenk-details-add-reference" onClick={() => onEdit({ kind: 'addReference', source: node })}>
                <AddLink fontSize="small" />
              </IconButton>
            </Tooltip>
            <Tooltip title="Delete this node">
              <IconButton size="small" className="zenk-details-delete-node" onClick={() => onEdit({ kind: 'deleteNode', node, parentNodeId })}>
                <DeleteOutline fontSize="small" />
              </IconButton>
            </Tooltip>
          </>
        ) : null}
        <Tooltip title={props.isShortcut ? 'Remove from Node Shortcuts' : 'Add to Node Shortcuts'}>
          <IconButton size="small" className="zenk-shortcut-toggle" onClick={props.onToggleShortcut} aria-pressed={props.isShortcut}>
            {props.isShortcut ? <Star fontSize="small" sx={{ color: 'zenk.shortcut' }} /> : <StarBorder fontSize="small" />}
          </IconButton>
        </Tooltip>
        <Tooltip title="Open Node Shortcuts">
          <IconButton size="small" onClick={() => windowAction('open-node-shortcuts')}>
            <OpenInNew fontSize="small" />
          </IconButton>
        </Tooltip>
      </Box>
      <Tabs value={shown} onChange={(_, value: number) => setTab(value)} sx={{ px: 1, borderBottom: 1, borderColor: 'divider' }}>
        <Tab label="Attributes" value={0} />
        <Tab label="References" value={1} />
        {isVariable ? <Tab label="Value" value={2} /> : null}
        {isMethod ? <Tab label="Call" value={3} /> : null}
      </Tabs>
      <Box sx={{ flex: 1, minHeight: 0 }}>
        {shown === 0 ? (
          <PagedDataGrid
            resetKey={node.nodeId}
            className="zenk-attributes"
            rows={attributes ?? []}
            loading={attributes === null}
            columns={attributeColumns}
            rowHeight={ROW_HEIGHT}
            columnHeaderHeight={HEADER_HEIGHT}
            disableColumnMenu
            sx={{ border: 0, '& .zenk-mono': { fontFamily: MONO } }}
          />
        ) : null}
        {shown === 1 ? (
          <Box sx={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
            {references?.error ? (
              <Box sx={{ px: 1.5, py: 0.5 }}>
                <StatusText code={references.error.code} name={references.error.name} />
              </Box>
            ) : null}
            <PagedDataGrid
              resetKey={node.nodeId}
              rows={(references?.rows ?? []).map((row, id) => ({ ...row, id }))}
              loading={references === null}
              columns={referenceColumns}
              rowHeight={ROW_HEIGHT}
              columnHeaderHeight={HEADER_HEIGHT}
              disableColumnMenu
              sx={{ border: 0, '& .zenk-mono': { fontFamily: MONO } }}
            />
          </Box>
        ) : null}
        {shown === 2 ? <VariableValue key={node.nodeId} nodeId={node.nodeId} /> : null}
        {shown === 3 ? <MethodCall key={node.nodeId} objectId={parentNodeId} methodId={node.nodeId} /> : null}
      </Box>
    </Box>
  );
}
