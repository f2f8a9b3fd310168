// Settings > PKI: the application certificate that connections use, its validation, and creating a new one.
import { Alert, Box, Button, Typography } from '@mui/material';
import { useCallback, useEffect, useState } from 'react';
import { selectedCertificate, selectApplicationCertificate } from '../lib/app-certificate';
import { errorMessage, type PkiInventory } from '../lib/pki';
import { isGood } from '../lib/status-code';
import { useServices, useSession } from './context';
import { CreateCertificateForm } from './CreateCertificateForm';
import { StatusText } from './StatusChip';
import { MONO } from './theme';

type Validation = { valid: boolean; text: string } | null;

/** Validates the folder with the selected certificate; the outcome as a line for the user. */
export function useValidation(folderPath: string, certificateFile: string, privateKeyFile: string) {
  const { client } = useServices();
  const [validation, setValidation] = useState<Validation>(null);
  const validate = useCallback(async () => {
    const outcome = await client.operation<{ valid?: boolean; error?: string; applicationUri?: string }>('ValidatePkiConfiguration', {
      pkiFolderPath: folderPath,
      certificateFile,
      privateKeyFile,
    });
    if (!isGood(outcome.status)) setValidation({ valid: false, text: `${outcome.statusName} ${errorMessage(outcome.result)}` });
    else if (outcome.result?.valid === true) setValidation({ valid: true, text: `Valid; application URI ${outcome.result.applicationUri ?? ''}` });
    else setValidation({ valid: false, text: outcome.result?.error ?? 'Not valid' });
  }, [client, folderPath, certificateFile, privateKeyFile]);
  return { validation, validate };
}

/** `folderPath`: the folder the pane shows, when the user chose one there; Use, Create and Validate act on it. */
export function ApplicationCertificateSection({
  inventory,
  onInventory,
  folderPath: chosen = null,
}: {
  inventory: PkiInventory | null;
  onInventory: (inventory: PkiInventory) => void;
  folderPath?: string | null;
}) {
  const { client } = useServices();
  const { settings, defaultPkiFolder } = useSession();
  const inSettings = selectedCertificate(settings);
  // The settings' certificate belongs to the settings' folder: in another folder none is selected yet.
  const elsewhere = chosen !== null && chosen !== (inSettings.folderPath || defaultPkiFolder);
  const selected = elsewhere ? { folderPath: chosen, certificateFile: '', privateKeyFile: '' } : inSettings;
  const [creating, setCreating] = useState(false);
  const [failure, setFailure] = useState<{ code: number; name: string; text: string } | null>(null);
  const [created, setCreated] = useState('');
  const { validation, validate } = useValidation(selected.folderPath, selected.certificateFile, selected.privateKeyFile);

  // Every change of the selection (here, in the connection dialog or in another window) is validated anew.
  useEffect(() => {
    void validate();
  }, [validate, inventory]);

  const use = async (certificateFile: string) => {
    setFailure(null);
    // "Created …; it is now the application certificate" is no longer true once another one is used.
    setCreated('');
    const outcome = await selectApplicationCertificate(client, selected.folderPath, certificateFile);
    if (outcome.inventory) onInventory(outcome.inventory);
    if (!outcome.ok) setFailure({ code: outcome.status, name: outcome.statusName, text: outcome.error });
  };

  return (
    <Box className="zenk-application-certificate" sx={{ display: 'flex', flexDirection: 'column', gap: 1, mt: 1 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="body2">Application certificate</Typography>
        <Typography variant="body2" sx={{ fontFamily: MONO, flex: 1 }} className="zenk-application-certificate-file">
          {selected.certificateFile || (elsewhere ? 'none selected in this folder: Use or Create makes it the folder of the settings' : 'none selected')}
        </Typography>
        <Button onClick={() => void validate()}>Validate</Button>
        <Button variant="outlined" disabled={creating} onClick={() => setCreating(true)}>
          Create certificate…
        </Button>
      </Box>
      {validation ? (
        <Alert severity={validation.valid ? 'success' : 'warning'} className="zenk-pki-validation" sx={{ py: 0 }}>
          {validation.text}
          {!validation.valid && !selected.certificateFile ? ' Secure connections and encrypted passwords need one: create it or use one of the own certificates.' : ''}
        </Alert>
      ) : null}
      {created ? <Typography variant="body2">Created {created}; it is now the application certificate.</Typography> : null}
      {failure ? (
        <Typography variant="body2" className="zenk-application-certificate-error">
          <StatusText code={failure.code} name={failure.name} /> {failure.text}
        </Typography>
      ) : null}
      {creating ? (
        <CreateCertificateForm
          folderPath={selected.folderPath}
          onCancel={() => setCreating(false)}
          onDone={(outcome) => {
            setCreating(false);
            setFailure(null);
            setCreated(outcome.entry.fileName);
            onInventory(outcome.inventory);
          }}
        />
      ) : null}
      {inventory ? <UseButtons inventory={inventory} current={selected.certificateFile} onUse={(file) => void use(file)} /> : null}
    </Box>
  );
}

/** One button per usable own certificate that is not the application certificate. */
function UseButtons({ inventory, current, onUse }: { inventory: PkiInventory; current: string; onUse: (file: string) => void }) {
  const others = inventory.own.filter((entry) => entry.fileName !== current && entry.error === '' && entry.privateKeyFileName !== '');
  if (others.length === 0) return null;
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
      <Typography variant="body2" color="text.secondary">
        Use instead:
      </Typography>
      {others.map((entry) => (
        <Button key={entry.fileName} size="small" variant="outlined" className="zenk-use-certificate" onClick={() => onUse(entry.fileName)} sx={{ fontFamily: MONO }}>
          {entry.fileName}
        </Button>
      ))}
    </Box>
  );
}
