// The form that creates the application certificate: the options the PKI store takes, checked as typed, with
// progress while the key is generated; the created certificate becomes the application certificate.
import { Box, Button, LinearProgress, TextField, Typography } from '@mui/material';
import { useEffect, useRef, useState } from 'react';
import {
  certificateFileNames,
  certificateFormErrors,
  createApplicationCertificate,
  DEFAULT_CERTIFICATE_FORM,
  type CertificateForm,
  type CertificateOutcome,
} from '../lib/app-certificate';
import { useServices } from './context';
import { StatusText } from './StatusChip';
import { MONO } from './theme';

const FIELDS: { key: keyof CertificateForm; label: string; width: number; mono?: boolean }[] = [
  { key: 'name', label: 'Name', width: 180 },
  { key: 'commonName', label: 'Common name', width: 200 },
  { key: 'organization', label: 'Organization', width: 200 },
  { key: 'applicationUri', label: 'Application URI', width: 320, mono: true },
  { key: 'validityDays', label: 'Valid for days', width: 110 },
  { key: 'dnsNames', label: 'DNS names (comma-separated)', width: 260, mono: true },
  { key: 'ipAddresses', label: 'IP addresses (comma-separated)', width: 260, mono: true },
];

/** Seconds since the creation started, while it runs. */
function useElapsed(running: boolean): number {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (!running) return;
    setSeconds(0);
    const started = Date.now();
    const timer = setInterval(() => setSeconds(Math.floor((Date.now() - started) / 1000)), 500);
    return () => clearInterval(timer);
  }, [running]);
  return seconds;
}

export function CreateCertificateForm({ folderPath, onDone, onCancel }: { folderPath: string; onDone: (outcome: CertificateOutcome & { ok: true }) => void; onCancel?: () => void }) {
  const { client } = useServices();
  const [form, setForm] = useState<CertificateForm>(DEFAULT_CERTIFICATE_FORM);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<{ code: number; name: string; text: string } | null>(null);
  const elapsed = useElapsed(running);
  const progress = useRef<HTMLDivElement>(null);
  // The progress shows where the user looks, also when the form sits below the fold of a dialog.
  useEffect(() => {
    if (running) progress.current?.scrollIntoView({ block: 'nearest' });
  }, [running]);
  const errors = certificateFormErrors(form);
  const valid = Object.keys(errors).length === 0;

  const create = async () => {
    setRunning(true);
    setFailure(null);
    try {
      const outcome = await createApplicationCertificate(client, folderPath, form);
      if (outcome.ok) onDone(outcome);
      else setFailure({ code: outcome.status, name: outcome.statusName, text: outcome.error });
    } catch (error) {
      setFailure({ code: 0x80020000, name: 'BadInternalError', text: error instanceof Error ? error.message : String(error) });
    }
    setRunning(false);
  };

  return (
    <Box className="zenk-create-certificate" sx={{ display: 'flex', flexDirection: 'column', gap: 1, p: 1.5, border: 1, borderColor: 'divider', borderRadius: 1 }}>
      <Typography variant="subtitle2">New application certificate (self-signed)</Typography>
      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1 }}>
        {FIELDS.map((field) => (
          <TextField
            key={field.key}
            label={field.label}
            value={form[field.key]}
            disabled={running}
            error={Boolean(errors[field.key])}
            helperText={errors[field.key] ?? ' '}
            onChange={(e) => setForm({ ...form, [field.key]: e.target.value })}
            sx={{ width: field.width }}
            slotProps={{ htmlInput: { 'data-field': field.key, style: field.mono ? { fontFamily: MONO } : undefined } }}
          />
        ))}
      </Box>
      <Typography variant="caption" color="text.secondary">
        Files: <span style={{ fontFamily: MONO }}>own/certs/{certificateFileNames(form.name).certificateFile}</span> and{' '}
        <span style={{ fontFamily: MONO }}>own/private/{certificateFileNames(form.name).privateKeyFile}</span>; the certificate then becomes the
        application certificate of every connection that does not name its own.
      </Typography>
      {running ? (
        <Box className="zenk-create-certificate-progress" ref={progress}>
          <LinearProgress />
          <Typography variant="caption">Generating a 4096-bit RSA key and the certificate… {elapsed} s</Typography>
        </Box>
      ) : null}
      {failure ? (
        <Typography variant="body2" className="zenk-create-certificate-error">
          <StatusText code={failure.code} name={failure.name} /> {failure.text}
        </Typography>
      ) : null}
      <Box sx={{ display: 'flex', gap: 1, justifyContent: 'flex-end' }}>
        {onCancel ? (
          <Button disabled={running} onClick={onCancel}>
            Cancel
          </Button>
        ) : null}
        <Button variant="contained" className="zenk-create-certificate-button" disabled={running || !valid} onClick={() => void create()}>
          Create certificate
        </Button>
      </Box>
    </Box>
  );
}
