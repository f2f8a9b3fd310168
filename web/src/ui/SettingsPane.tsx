// Settings as a full pane: the PKI section with the own certificate, the trusted and the rejected ones.
import Close from '@mui/icons-material/Close';
import { Box, Button, IconButton, Typography } from '@mui/material';
import { type GridColDef } from '@mui/x-data-grid';
import { useCallback, useEffect, useState } from 'react';
import { failureOf } from '../lib/client';
import { errorMessage, readInventory, rejectedFolder, settingsPkiFolder, type CertificateEntry, type CertificateList, type PkiInventory } from '../lib/pki';
import { isGood } from '../lib/status-code';
import { useServices, useSession } from './context';
import { AppSettingsSection } from './AppSettingsSection';
import { ApplicationCertificateSection } from './ApplicationCertificateSection';
import { CertificateEntryDialog } from './CertificateDetails';
import { StatusText } from './StatusChip';
import { HEADER_HEIGHT, MONO, ROW_HEIGHT } from './theme';
import { PagedDataGrid, pagerHeight } from './PagedDataGrid';

type Failure = { code: number; name: string; text: string };

const baseColumns: GridColDef<CertificateEntry & { id: string }>[] = [
  { field: 'subject', headerName: 'Subject', flex: 1, minWidth: 200 },
  { field: 'issuer', headerName: 'Issuer', flex: 1, minWidth: 160 },
  { field: 'validTo', headerName: 'Valid to', width: 170 },
  { field: 'sha256', headerName: 'SHA-256', width: 200, cellClassName: 'zenk-mono' },
  {
    field: 'error',
    headerName: 'Problem',
    width: 200,
    renderCell: (params) => <Box component="span" sx={{ color: 'error.main' }}>{params.value as string}</Box>,
  },
];

function CertificateTable(props: { title: string; rows: CertificateEntry[]; action?: GridColDef<CertificateEntry & { id: string }>; onDetails: (entry: CertificateEntry) => void }) {
  const details: GridColDef<CertificateEntry & { id: string }> = {
    field: 'details',
    headerName: '',
    width: 80,
    sortable: false,
    renderCell: (params) => (
      <Button className="zenk-details-button" size="small" onClick={() => props.onDetails(params.row)}>
        Details
      </Button>
    ),
  };
  const columns = props.action ? [...baseColumns, details, props.action] : [...baseColumns, details];
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column' }} className={`zenk-pki-${props.title.toLowerCase()}`}>
      <Typography variant="subtitle2" sx={{ mt: 1.5, mb: 0.5 }}>
        {props.title} ({props.rows.length})
      </Typography>
      <Box sx={{ height: Math.min(6, Math.max(1, props.rows.length)) * ROW_HEIGHT + HEADER_HEIGHT + pagerHeight(props.rows.length) + 2 }}>
        <PagedDataGrid
          rows={props.rows.map((row) => ({ ...row, id: row.sha256 || row.fileName }))}
          columns={columns}
          rowHeight={ROW_HEIGHT}
          columnHeaderHeight={HEADER_HEIGHT}
          disableColumnMenu
          disableRowSelectionOnClick
          slots={{ noRowsOverlay: () => null }}
          sx={{ fontSize: 12, '& .zenk-mono': { fontFamily: MONO } }}
        />
      </Box>
    </Box>
  );
}

export function SettingsPane({ onClose }: { onClose: () => void }) {
  const { client } = useServices();
  const state = useSession();
  const [inventory, setInventory] = useState<PkiInventory | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useState<{ entry: CertificateEntry; list: CertificateList } | null>(null);
  const folder = inventory?.root ?? settingsPkiFolder(state.settings);
  // The folder the user chose in the pane, until the settings take it.
  const [chosen, setChosen] = useState<string | null>(null);

  const run = useCallback(
    async (operation: string, fields: Record<string, unknown>) => {
      setBusy(true);
      setFailure(null);
      try {
        const outcome = await client.operation(operation, fields);
        if (isGood(outcome.status)) {
          const read = readInventory(outcome.result);
          if (read) setInventory(read);
          if (read && operation === 'ChoosePkiFolder') setChosen(read.root);
        } else setFailure({ code: outcome.status, name: outcome.statusName, text: errorMessage(outcome.result) });
      } catch (error) {
        setFailure(failureOf(error));
      }
      setBusy(false);
    },
    [client],
  );

  useEffect(() => {
    void run('InspectPkiStore', { pkiFolderPath: settingsPkiFolder(state.settings) });
  }, [run]); // eslint-disable-line react-hooks/exhaustive-deps

  const trust: GridColDef<CertificateEntry & { id: string }> = {
    field: 'trust',
    headerName: '',
    width: 90,
    sortable: false,
    renderCell: (params) => (
      <Button className="zenk-trust-button" size="small" disabled={busy} onClick={() => void run('TrustPkiCertificate', { pkiFolderPath: folder, sha256: params.row.sha256 })}>
        Trust
      </Button>
    ),
  };

  return (
    <Box className="zenk-settings-pane" sx={{ height: '100%', overflow: 'auto', p: 2, bgcolor: 'background.paper' }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="h6" sx={{ flex: 1 }}>
          Settings
        </Typography>
        <IconButton aria-label="Close Settings" onClick={onClose}>
          <Close />
        </IconButton>
      </Box>
      <AppSettingsSection />
      <Box className="zenk-pki-section" sx={{ mt: 1 }}>
        <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
          PKI
        </Typography>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mt: 0.5 }}>
          <Typography variant="body2">Folder</Typography>
          <Typography variant="body2" sx={{ fontFamily: MONO, flex: 1 }}>
            {folder || state.defaultPkiFolder || 'the default PKI folder'}
          </Typography>
          <Button disabled={busy} onClick={() => void run('ChoosePkiFolder', {})}>
            Choose folder…
          </Button>
          <Button disabled={busy} onClick={() => void run('InspectPkiStore', { pkiFolderPath: folder })}>
            Refresh
          </Button>
        </Box>
        {failure ? (
          <Typography variant="body2" sx={{ mt: 1 }} className="zenk-pki-error">
            <StatusText code={failure.code} name={failure.name} /> {failure.text}
          </Typography>
        ) : null}
        <ApplicationCertificateSection inventory={inventory} onInventory={setInventory} folderPath={chosen} />
        <CertificateTable title="Own" rows={inventory?.own ?? []} onDetails={(entry) => setShown({ entry, list: 'own' })} />
        <CertificateTable title="Trusted" rows={inventory?.trusted ?? []} onDetails={(entry) => setShown({ entry, list: 'trusted' })} />
        <CertificateTable title="Rejected" rows={inventory?.rejected ?? []} action={trust} onDetails={(entry) => setShown({ entry, list: 'rejected' })} />
        <CertificateEntryDialog entry={shown?.entry ?? null} list={shown?.list ?? 'own'} root={inventory?.root ?? ''} onClose={() => setShown(null)} />
        {inventory ? (
          <Typography variant="caption" color="text.secondary" className="zenk-pki-rejected-note">
            Trusting a rejected certificate moves it to the trusted list; otherwise the workbench removes no certificate file. To delete a certificate, remove its
            file from the folder that Details names (rejected ones: <span style={{ fontFamily: MONO }}>{rejectedFolder(inventory.root)}</span>);
            Refresh then lists the rest.
          </Typography>
        ) : null}
      </Box>
    </Box>
  );
}
