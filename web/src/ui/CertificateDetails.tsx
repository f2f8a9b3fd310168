// Certificate details: a table of facts, and the dialog that shows an entry of the PKI lists with where its
// files lie (the store never removes files; the user deletes them there).
import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, Typography } from '@mui/material';
import { groupedFingerprint } from '../lib/certificate';
import { certificateFolder, type CertificateEntry, type CertificateList } from '../lib/pki';
import { localTimeText } from '../lib/value-forms';
import { MONO } from './theme';

export type Fact = [label: string, value: string, mono?: boolean];

export function CertificateFacts({ facts }: { facts: Fact[] }) {
  return (
    <Box component="table" className="zenk-certificate-facts" sx={{ borderCollapse: 'collapse', fontSize: 13, width: '100%' }}>
      <tbody>
        {facts.map(([label, value, mono]) => (
          <tr key={label}>
            <Box component="th" sx={{ textAlign: 'left', fontWeight: 600, pr: 2, py: 0.5, verticalAlign: 'top', whiteSpace: 'nowrap', color: 'text.secondary' }}>
              {label}
            </Box>
            <Box component="td" sx={{ py: 0.5, fontFamily: mono ? MONO : undefined, wordBreak: 'break-all' }} data-fact={label}>
              {value || '—'}
            </Box>
          </tr>
        ))}
      </tbody>
    </Box>
  );
}

/** A validity time as the inventory gives it, with the local time beside it when it reads as a date. */
export const validityText = (text: string) => {
  const local = localTimeText(text);
  return local !== text ? `${local} (${text})` : text;
};

const LIST_TITLES: Record<CertificateList, string> = { own: 'Own certificate', trusted: 'Trusted certificate', rejected: 'Rejected certificate' };

export function CertificateEntryDialog({ entry, list, root, onClose }: { entry: CertificateEntry | null; list: CertificateList; root: string; onClose: () => void }) {
  if (!entry) return null;
  const folder = certificateFolder(root, list);
  const facts: Fact[] = [
    ['File', `${folder}/${entry.fileName}`, true],
    ['Subject', entry.subject],
    ['Issuer', entry.issuer],
    ['Valid from', validityText(entry.validFrom)],
    ['Valid to', validityText(entry.validTo)],
    ['SHA-256', groupedFingerprint(entry.sha256), true],
    ['Application URI', entry.applicationUri, true],
  ];
  if (list === 'own') facts.push(['Private key', entry.privateKeyFileName ? `${folder.replace(/certs$/, 'private')}/${entry.privateKeyFileName}` : 'none found', true]);
  if (entry.error) facts.push(['Problem', entry.error]);
  return (
    <Dialog open onClose={onClose} maxWidth="md" fullWidth className="zenk-certificate-details">
      <DialogTitle>{LIST_TITLES[list]}</DialogTitle>
      <DialogContent>
        <CertificateFacts facts={facts} />
        <Typography variant="body2" color="text.secondary" sx={{ mt: 2 }} className="zenk-certificate-remove-note">
          The workbench removes no certificate file (trusting moves a rejected one). To remove this certificate, delete its file
          {list === 'own' ? ' and its private key' : ''} from <span style={{ fontFamily: MONO }}>{folder}</span>; Refresh then lists the rest.
        </Typography>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}
