// Connection settings: saved profiles, endpoint URL with the server's endpoints, security and identity.
import {
  Alert,
  Box,
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  MenuItem,
  TextField,
  Typography,
} from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import { recentProfiles } from '../lib/app-settings';
import { failureOf } from '../lib/client';
import { endpointUrlProblem } from '../lib/endpoint-url';
import { isGood } from '../lib/status-code';
import { CERTIFICATE_UNTRUSTED, defaultSecurity, OWN_CERTIFICATE_REFUSED, type ConnectionProfile, type SecuritySettings, type SessionState } from '../lib/session';
import { CertificateNeededNote } from './CertificateNeededNote';
import { useConnectionProblem } from './ConnectionProblem';
import { useServices, useSession } from './context';
import { HeldTextField, useHeldText, useHeldValue } from './HeldText';
import { StatusText } from './StatusChip';
import { MONO } from './theme';

interface Endpoint {
  endpointUrl: string;
  messageSecurityMode: string;
  securityPolicyUri: string;
  securityLevel: number;
  serverCertificateSha256: string;
  userTokens: { policyId: string; userIdentityType: string }[];
}

/** The native side keeps the settings of a connection that is up, being made or retried (BadInvalidState). */
const INVALID_STATE = 0x80af0000;
const BUSY_CONNECTION_TEXT =
  'The connection settings cannot change while the workbench is connected, connecting or retrying: Disconnect first, then Apply or Connect.';

const policyName = (uri: string): string => uri.slice(uri.lastIndexOf('#') + 1) || uri;

const sameUrl = (a: string, b: string) => a.trim() === b.trim();

/**
 * The saved profile of this workbench's connection: the profiles are shared with the other workbenches, whose
 * latest choice is the shared "last selected" one; it is this workbench's only when it is of this URL.
 */
export function profileOfConnection(state: Pick<SessionState, 'endpointUrl' | 'security' | 'profiles'>): string {
  const { profiles, lastSelectedProfileId } = state.profiles;
  const ofUrl = profiles.filter((p) => sameUrl(p.endpointUrl, state.endpointUrl));
  const sameSecurity = (p: ConnectionProfile) =>
    p.security.messageSecurityMode === state.security.messageSecurityMode && p.security.securityPolicyUri === state.security.securityPolicyUri;
  const last = ofUrl.find((p) => p.id === lastSelectedProfileId);
  return (last ?? ofUrl.find(sameSecurity) ?? ofUrl[0])?.id ?? '';
}

/**
 * Whether the last connection's problem is of what the dialog shows: of its URL (`ofConnection`: the URL box holds
 * the connection's URL), and for a certificate refusal
 * of its security too (an endpoint without security sends no certificate to refuse).
 */
export function problemApplies(state: Pick<SessionState, 'security' | 'lastStatus'>, ofConnection: boolean, security: SecuritySettings): boolean {
  if (!ofConnection) return false;
  const code = state.lastStatus?.code;
  if (code !== OWN_CERTIFICATE_REFUSED && code !== CERTIFICATE_UNTRUSTED) return true;
  return security.messageSecurityMode === state.security.messageSecurityMode && security.securityPolicyUri === state.security.securityPolicyUri;
}

export function ConnectionDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { client, session } = useServices();
  const state = useSession();
  const problem = useConnectionProblem();
  const [profileId, setProfileId] = useState('');
  // The URL box keeps its own text: Get endpoints, Apply and Connect send what it holds.
  const urlBox = useHeldText(state.endpointUrl);
  // What the dialog shows of the URL follows it without a render at every key.
  const urlProblem = useHeldValue(urlBox, endpointUrlProblem);
  const ofConnection = useHeldValue(urlBox, (t) => sameUrl(t, state.endpointUrl));
  /** The URL the endpoints shown were told for. */
  const endpointsOf = useRef('');
  const [security, setSecurity] = useState<SecuritySettings>(state.security);
  const [password, setPassword] = useState('');
  const [rememberPassword, setRememberPassword] = useState(false);
  const [saveProfile, setSaveProfile] = useState(true);
  const [error, setError] = useState<{ code: number; name: string; text?: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);

  const [endpoints, setEndpoints] = useState<Endpoint[] | null>(null);
  const [endpoint, setEndpoint] = useState<Endpoint | null>(null);
  /** What Get endpoints told belongs to the URL it was asked for: another URL, or a new opening, starts unknown. */
  const forgetEndpoints = () => {
    setEndpoints(null);
    setEndpoint(null);
  };

  useEffect(() => {
    if (!open) return;
    setProfileId(profileOfConnection(state));
    urlBox.set(state.endpointUrl);
    setSecurity(state.security);
    setError(null);
    forgetEndpoints();
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  const selectedProfile = state.profiles.profiles.find((p) => p.id === profileId);

  const chooseProfile = (id: string) => {
    setProfileId(id);
    setError(null);
    const profile = state.profiles.profiles.find((p) => p.id === id);
    if (profile) {
      urlBox.set(profile.endpointUrl);
      setSecurity(profile.security);
    } else setSecurity(defaultSecurity());
    forgetEndpoints();
  };

  const deleteProfile = async () => {
    setConfirmDelete(false);
    if (!profileId) return;
    setBusy(true);
    setError(null);
    try {
      const outcome = await client.operation('DeleteConnectionProfile', { profileId });
      if (isGood(outcome.status)) chooseProfile('');
      else setError({ code: outcome.status, name: outcome.statusName });
    } catch (e) {
      setError(failureOf(e));
    }
    setBusy(false);
  };

  const discover = async () => {
    const url = urlBox.get().trim();
    if (endpointUrlProblem(url)) return;
    setBusy(true);
    setError(null);
    try {
      const outcome = await client.operation<Endpoint[] | { endpoints?: Endpoint[] }>('GetEndpoints', {
        endpointUrl: url,
        trustMode: security.trustMode,
        pkiFolderPath: security.pkiFolderPath,
        localeIds: [],
        profileUris: [],
      });
      if (!isGood(outcome.status)) setError({ code: outcome.status, name: outcome.statusName });
      else {
        const result = outcome.result;
        const list = Array.isArray(result) ? result : (result?.endpoints ?? []);
        endpointsOf.current = url;
        setEndpoints(list);
        // The endpoint of the security shown, or a server's only one, is the chosen one; else the user picks.
        const matching = list.find((e) => e.messageSecurityMode === security.messageSecurityMode && e.securityPolicyUri === security.securityPolicyUri);
        const chosen = matching ?? (list.length === 1 ? list[0] : null);
        if (chosen) chooseEndpoint(chosen);
        else setEndpoint(null);
      }
    } catch (e) {
      setError(failureOf(e));
    }
    setBusy(false);
  };

  /** The user token policy of the endpoint for an identity type; empty when the endpoint names none. */
  const tokenPolicy = (chosen: Endpoint | null, identity: string) =>
    chosen?.userTokens.find((token) => token.userIdentityType === identity)?.policyId ?? '';

  const chooseEndpoint = (chosen: Endpoint) => {
    setEndpoint(chosen);
    setSecurity({
      ...security,
      messageSecurityMode: chosen.messageSecurityMode,
      securityPolicyUri: chosen.securityPolicyUri,
      serverCertificateSha256: chosen.serverCertificateSha256,
      userTokenPolicyId: tokenPolicy(chosen, security.userIdentityType),
    });
  };
  const identityOffered = (identity: string) => !endpoint || endpoint.userTokens.some((token) => token.userIdentityType === identity);

  const apply = async (connect: boolean) => {
    const url = urlBox.get().trim();
    if (endpointUrlProblem(url)) return;
    setBusy(true);
    setError(null);
    try {
      const configured = await session.configure({
        endpointUrl: url,
        profileId,
        security,
        ...(security.userIdentityType === 'username'
          ? password
            ? { password, rememberPassword }
            : selectedProfile?.hasStoredPassword
              ? { useStoredPassword: true, rememberPassword: true }
              : {}
          : {}),
        saveProfile,
      });
      if (!isGood(configured.status)) {
        setError({
          code: configured.status,
          name: configured.statusName,
          text: configured.status === INVALID_STATE ? BUSY_CONNECTION_TEXT : undefined,
        });
        setBusy(false);
        return;
      }
      onClose();
      if (connect) void session.connect();
    } catch (e) {
      setError(failureOf(e));
    }
    setBusy(false);
  };

  const set = (key: keyof SecuritySettings) => (event: { target: { value: string } }) =>
    setSecurity({ ...security, [key]: event.target.value });

  return (
    // A click beside the dialog keeps it and what was typed; Escape and Cancel close it.
    <Dialog open={open} onClose={(_, reason) => reason !== 'backdropClick' && onClose()} maxWidth="md" fullWidth className="zenk-connection-dialog">
      <DialogTitle>Connection</DialogTitle>
      <DialogContent sx={{ display: 'flex', flexDirection: 'column', gap: 1.5, pt: '8px !important' }}>
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
          <TextField
            select
            label="Saved profile"
            sx={{ flex: 1 }}
            value={profileId}
            onChange={(e) => chooseProfile(e.target.value)}
            slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
          >
            <MenuItem value="">New connection</MenuItem>
            {recentProfiles(state.profiles.profiles, state.settings, profileId).map((profile) => (
              <MenuItem key={profile.id} value={profile.id}>
                {profile.name}
                {profile.lastConnectedAt ? ` — last connected ${profile.lastConnectedAt}` : ''}
              </MenuItem>
            ))}
          </TextField>
          <Button
            color={confirmDelete ? 'error' : 'primary'}
            disabled={busy || !profileId}
            onClick={() => (confirmDelete ? void deleteProfile() : setConfirmDelete(true))}
            onBlur={() => setConfirmDelete(false)}
          >
            {confirmDelete ? 'Confirm delete' : 'Delete profile'}
          </Button>
        </Box>
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'flex-start' }}>
          <HeldTextField
            held={urlBox}
            label="Endpoint URL"
            onChange={(e) => {
              // An error, and the endpoints, of the previous URL are not this one's.
              setError(null);
              if (endpoints && !sameUrl(e.target.value, endpointsOf.current)) forgetEndpoints();
            }}
            error={urlProblem !== ''}
            helperText={urlProblem || ' '}
            slotProps={{ htmlInput: { style: { fontFamily: MONO } } }}
            sx={{ flex: 1 }}
          />
          <Button variant="outlined" sx={{ mt: 0.5 }} disabled={busy || urlProblem !== ''} onClick={() => void discover()}>
            Get endpoints
          </Button>
        </Box>
        {endpoints ? (
          <TextField
            select
            label="Endpoint"
            value={endpoints.findIndex((e) => e.messageSecurityMode === security.messageSecurityMode && e.securityPolicyUri === security.securityPolicyUri)}
            onChange={(e) => chooseEndpoint(endpoints[Number(e.target.value)])}
          >
            {endpoints.map((endpoint, index) => (
              <MenuItem key={index} value={index}>
                {endpoint.messageSecurityMode} · {policyName(endpoint.securityPolicyUri)} · level {endpoint.securityLevel}
              </MenuItem>
            ))}
          </TextField>
        ) : null}
        <Box sx={{ display: 'flex', gap: 1 }}>
          <TextField select label="Security mode" value={security.messageSecurityMode} onChange={set('messageSecurityMode')} sx={{ width: 200 }}>
            {['None', 'Sign', 'SignAndEncrypt'].map((mode) => (
              <MenuItem key={mode} value={mode}>
                {mode}
              </MenuItem>
            ))}
          </TextField>
          <TextField label="Security policy" value={security.securityPolicyUri} onChange={set('securityPolicyUri')} sx={{ flex: 1 }} slotProps={{ htmlInput: { style: { fontFamily: MONO } } }} />
          <TextField select label="Server certificate" value={security.trustMode} onChange={set('trustMode')} sx={{ width: 200 }}>
            <MenuItem value="inherit">As in Settings</MenuItem>
            <MenuItem value="pkiFolder">Trust list (PKI folder)</MenuItem>
            <MenuItem value="acceptAll">Accept any</MenuItem>
          </TextField>
        </Box>
        <Box sx={{ display: 'flex', gap: 1 }}>
          <TextField
            select
            label="Identity"
            value={security.userIdentityType}
            onChange={(e) =>
              setSecurity({ ...security, userIdentityType: e.target.value, userTokenPolicyId: tokenPolicy(endpoint, e.target.value) })
            }
            sx={{ width: 200 }}
          >
            {[
              ['anonymous', 'Anonymous'],
              ['username', 'User name'],
              ['certificate', 'Certificate'],
            ].map(([value, label]) => (
              <MenuItem key={value} value={value} disabled={!identityOffered(value)}>
                {label}
                {identityOffered(value) ? '' : ' (not offered by this endpoint)'}
              </MenuItem>
            ))}
          </TextField>
          {security.userIdentityType === 'username' ? (
            <>
              <TextField label="User name" value={security.username} onChange={set('username')} />
              <TextField
                label="Password"
                type="password"
                value={password}
                placeholder={selectedProfile?.hasStoredPassword ? 'Stored password' : ''}
                onChange={(e) => setPassword(e.target.value)}
                autoComplete="off"
              />
              <FormControlLabel control={<Checkbox checked={rememberPassword} onChange={(e) => setRememberPassword(e.target.checked)} />} label="Remember" />
            </>
          ) : null}
          {security.userIdentityType === 'certificate' ? (
            <>
              <TextField label="Certificate file" value={security.userCertificatePath} onChange={set('userCertificatePath')} sx={{ flex: 1 }} />
              <TextField label="Private key file" value={security.userPrivateKeyPath} onChange={set('userPrivateKeyPath')} sx={{ flex: 1 }} />
            </>
          ) : null}
        </Box>
        <CertificateNeededNote security={security} endpoint={endpoint} />
        <FormControlLabel control={<Checkbox checked={saveProfile} onChange={(e) => setSaveProfile(e.target.checked)} />} label="Save as connection profile" />
        {problem && problemApplies(state, ofConnection, security) ? (
          <Alert severity="error" className="zenk-dialog-connection-problem">
            {problem}
          </Alert>
        ) : null}
        {state.retrying && ofConnection ? <Alert severity="warning">The last connection attempt failed; the workbench retries automatically.</Alert> : null}
        {error ? (
          <Typography variant="body2" className="zenk-dialog-error">
            <StatusText code={error.code} name={error.name} /> {error.text}
          </Typography>
        ) : null}
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Cancel</Button>
        <Button disabled={busy || urlProblem !== ''} onClick={() => void apply(false)}>
          Apply
        </Button>
        <Button variant="contained" disabled={busy || urlProblem !== '' || (state.connection !== 'disconnected' && state.connection !== 'error')} onClick={() => void apply(true)}>
          Connect
        </Button>
      </DialogActions>
    </Dialog>
  );
}
