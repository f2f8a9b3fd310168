// When a connection fails on the server's certificate: the certificate (subject, issuer, validity, thumbprint,
// host names and addresses) at that moment, with Trust and connect in one step; for a host-name mismatch, the
// names the certificate holds beside the host the URL used.
import { Alert, Button, Dialog, DialogActions, DialogContent, DialogTitle, LinearProgress, Typography } from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import { base64Bytes, certificateNamesHost, endpointHost, groupedFingerprint, readCertificate, type CertificateDetails } from '../lib/certificate';
import { errorMessage, readInventory, settingsPkiFolder } from '../lib/pki';
import { isGood } from '../lib/status-code';
import { CertificateFacts, validityText, type Fact } from './CertificateDetails';
import { useServices, useSession } from './context';
import { StatusText } from './StatusChip';
import { MONO } from './theme';

/** Statuses with which the stack refuses a server certificate that the trust list does not hold. */
export const UNTRUSTED_STATUSES = new Set([0x801a0000 /* BadCertificateUntrusted */, 0x810d0000 /* BadCertificateChainIncomplete */]);
export const HOST_NAME_INVALID = 0x80160000;

interface ServerCertificate {
  details: CertificateDetails | null;
  problem: string;
  sha256: string;
}

interface EndpointEntry {
  messageSecurityMode?: string;
  securityPolicyUri?: string;
  serverCertificateBase64?: string;
  serverCertificateSha256?: string;
}

/** The endpoint of the listing that the connection uses: same mode and policy, else the first with a certificate. */
function chooseEndpoint(list: EndpointEntry[], mode: string, policy: string, sha256: string): EndpointEntry | undefined {
  return (
    (sha256 ? list.find((e) => e.serverCertificateSha256 === sha256) : undefined) ??
    list.find((e) => e.messageSecurityMode === mode && e.securityPolicyUri === policy && e.serverCertificateBase64) ??
    list.find((e) => e.serverCertificateBase64)
  );
}

export function ServerTrustPrompt() {
  const { client, session } = useServices();
  const state = useSession();
  const [open, setOpen] = useState<{ code: number; name: string } | null>(null);
  const [certificate, setCertificate] = useState<ServerCertificate | null>(null);
  const [inRejected, setInRejected] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<{ code: number; name: string; text: string } | null>(null);
  // A prompt the user closed stays closed for the same failure until a connection succeeds.
  const dismissed = useRef('');
  const folder = state.security.pkiFolderPath || settingsPkiFolder(state.settings);
  const host = endpointHost(state.endpointUrl);

  // The failure the prompt last opened for: a later state change that keeps it (connecting again) opens nothing.
  const handled = useRef<object | null>(null);

  useEffect(() => {
    if (state.connection === 'connected') {
      dismissed.current = '';
      setOpen(null);
      return;
    }
    const status = state.lastStatus;
    if (!status || status === handled.current || open) return;
    if (state.connection !== 'error' && state.connection !== 'disconnected' && !state.retrying) return;
    handled.current = status;
    if (!UNTRUSTED_STATUSES.has(status.code) && status.code !== HOST_NAME_INVALID) return;
    const key = `${status.code}:${state.endpointUrl}`;
    if (dismissed.current === key) return;
    setOpen(status);
    setCertificate(null);
    setFailure(null);
    setInRejected(false);
    void (async () => {
      try {
        const [listing, inventory] = await Promise.all([
          client.operation<EndpointEntry[]>('GetEndpoints', { endpointUrl: state.endpointUrl, localeIds: [], profileUris: [] }),
          client.operation('InspectPkiStore', { pkiFolderPath: folder }),
        ]);
        const endpoints = Array.isArray(listing.result) ? listing.result : [];
        const chosen = chooseEndpoint(endpoints, state.security.messageSecurityMode, state.security.securityPolicyUri, state.security.serverCertificateSha256);
        if (!isGood(listing.status) || !chosen?.serverCertificateBase64) {
          setCertificate({ details: null, sha256: '', problem: `The server's endpoints could not be read (${listing.statusName}).` });
          return;
        }
        let details: CertificateDetails | null = null;
        let problem = '';
        try {
          details = readCertificate(base64Bytes(chosen.serverCertificateBase64));
        } catch (error) {
          problem = error instanceof Error ? error.message : String(error);
        }
        const sha256 = chosen.serverCertificateSha256 ?? '';
        setCertificate({ details, problem, sha256 });
        setInRejected(Boolean(readInventory(inventory.result)?.rejected.some((entry) => entry.sha256 === sha256)));
      } catch (error) {
        setCertificate({ details: null, sha256: '', problem: error instanceof Error ? error.message : String(error) });
      }
    })();
  }, [state.lastStatus, state.connection, state.retrying]); // eslint-disable-line react-hooks/exhaustive-deps

  const close = () => {
    if (open) dismissed.current = `${open.code}:${state.endpointUrl}`;
    setOpen(null);
  };

  const trustAndConnect = async () => {
    if (!certificate?.sha256) return;
    setBusy(true);
    setFailure(null);
    try {
      const trusted = await client.operation('TrustPkiCertificate', { pkiFolderPath: folder, sha256: certificate.sha256 });
      if (!isGood(trusted.status)) {
        setFailure({ code: trusted.status, name: trusted.statusName, text: errorMessage(trusted.result) });
        setBusy(false);
        return;
      }
      setOpen(null);
      // An automatic retry would take the trusted certificate too, but later: start over at once.
      if (state.connection !== 'disconnected' && state.connection !== 'error') await session.disconnect();
      await session.connect();
    } catch (error) {
      setFailure({ code: 0x80020000, name: 'BadInternalError', text: error instanceof Error ? error.message : String(error) });
    }
    setBusy(false);
  };

  if (!open) return null;
  const hostProblem = open.code === HOST_NAME_INVALID;
  const details = certificate?.details ?? null;
  const names = details ? [...details.dnsNames, ...details.ipAddresses] : [];
  const facts: Fact[] = details
    ? [
        ['Subject', details.subject],
        ['Issuer', details.issuer === details.subject ? `${details.issuer} (self-signed)` : details.issuer],
        ['Valid from', validityText(details.validFrom)],
        ['Valid to', validityText(details.validTo)],
        ['SHA-256', groupedFingerprint(certificate?.sha256 ?? ''), true],
        ['Host names', details.dnsNames.join(', '), true],
        ['Addresses', details.ipAddresses.join(', '), true],
        ['Application URI', details.uris.join(', '), true],
      ]
    : [];
  return (
    // Decided by its buttons or Escape, not by a click beside it.
    <Dialog open onClose={(_, reason) => reason !== 'backdropClick' && close()} maxWidth="md" fullWidth className="zenk-server-trust">
      <DialogTitle>{hostProblem ? 'The server certificate does not name this host' : 'The server certificate is not trusted'}</DialogTitle>
      <DialogContent sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
        <Typography variant="body2">
          <StatusText code={open.code} name={open.name} />{' '}
          {hostProblem ? (
            <>
              The URL uses the host <b style={{ fontFamily: MONO }} className="zenk-url-host">{host}</b>, but the certificate names{' '}
              <b style={{ fontFamily: MONO }} className="zenk-certificate-names">{names.length ? names.join(', ') : 'no host at all'}</b>. Connect with one of
              those names in the endpoint URL, or give the server a certificate that names {host}.
            </>
          ) : (
            <>The workbench refused the certificate that {host} presented, because the PKI folder does not trust it. Check it before you trust it.</>
          )}
        </Typography>
        {certificate ? null : <LinearProgress />}
        {certificate?.problem ? <Alert severity="error">{certificate.problem}</Alert> : null}
        {details ? <CertificateFacts facts={facts} /> : null}
        {details && hostProblem && certificateNamesHost(details, host) ? (
          <Alert severity="info">This certificate names {host}; the server may have presented another one.</Alert>
        ) : null}
        {!hostProblem && certificate && certificate.sha256 && !inRejected ? (
          <Alert severity="info">The certificate is not among the rejected ones of the PKI folder yet; trusting it may fail.</Alert>
        ) : null}
        {failure ? (
          <Typography variant="body2" className="zenk-server-trust-error">
            <StatusText code={failure.code} name={failure.name} /> {failure.text}
          </Typography>
        ) : null}
      </DialogContent>
      <DialogActions>
        <Button onClick={close}>{hostProblem ? 'Close' : 'Cancel'}</Button>
        {hostProblem ? null : (
          <Button variant="contained" className="zenk-trust-and-connect" disabled={busy || !certificate?.sha256} onClick={() => void trustAndConnect()}>
            Trust and connect
          </Button>
        )}
      </DialogActions>
    </Dialog>
  );
}
