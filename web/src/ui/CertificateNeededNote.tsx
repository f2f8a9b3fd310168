// In the connection dialog, before Connect: whether the chosen endpoint and identity need an application
// certificate, whether one exists, and the form that creates it when it does not.
import { Alert, Box, Button, Typography } from '@mui/material';
import { useEffect, useState } from 'react';
import { certificateNeed, hasApplicationCertificate, selectedCertificate, type EndpointChoice } from '../lib/app-certificate';
import { readInventory, type PkiInventory } from '../lib/pki';
import type { SecuritySettings } from '../lib/session';
import { useServices, useSession } from './context';
import { CreateCertificateForm } from './CreateCertificateForm';
import { MONO } from './theme';

export function CertificateNeededNote({ security, endpoint }: { security: SecuritySettings; endpoint: EndpointChoice | null }) {
  const { client } = useServices();
  const { settings } = useSession();
  const [inventory, setInventory] = useState<PkiInventory | null>(null);
  const [creating, setCreating] = useState(false);
  const need = certificateNeed(security, endpoint);
  const selected = selectedCertificate(settings);

  // The own certificates of the settings' folder, looked at when a certificate becomes needed.
  useEffect(() => {
    if (!need || security.applicationCertificateMode !== 'none') return;
    let current = true;
    void client.operation('InspectPkiStore', { pkiFolderPath: selected.folderPath }).then(
      (outcome) => current && setInventory(readInventory(outcome.result)),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [need !== '', security.applicationCertificateMode, selected.folderPath, selected.certificateFile]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!need) return null;
  if (hasApplicationCertificate(security, settings, inventory))
    return (
      <Typography variant="body2" color="text.secondary" className="zenk-certificate-ready">
        {need} Application certificate:{' '}
        <span style={{ fontFamily: MONO }}>
          {security.applicationCertificateMode === 'none' ? selected.certificateFile : security.applicationCertificateMode === 'file' ? security.applicationCertificatePath : 'self-signed one of the PKI folder'}
        </span>
      </Typography>
    );
  return (
    <Box className="zenk-certificate-needed" sx={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
      <Alert
        severity="warning"
        action={
          creating ? null : (
            <Button color="inherit" className="zenk-certificate-needed-create" onClick={() => setCreating(true)}>
              Create certificate…
            </Button>
          )
        }
      >
        {need} No application certificate exists yet
        {selected.certificateFile ? ` (${selected.certificateFile} is missing or unusable)` : ''}, so Connect would fail with BadConfigurationError.
      </Alert>
      {creating ? (
        <CreateCertificateForm
          folderPath={selected.folderPath}
          onCancel={() => setCreating(false)}
          onDone={(outcome) => {
            setCreating(false);
            setInventory(outcome.inventory);
          }}
        />
      ) : null}
    </Box>
  );
}
