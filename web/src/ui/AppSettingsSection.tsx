// The application section of Settings: trust mode, appearance, history limit, update check and the client's
// application description, checked as typed and saved together.
import { Box, Button, Checkbox, FormControlLabel, MenuItem, TextField, Typography } from '@mui/material';
import { useEffect, useState } from 'react';
import { failureOf } from '../lib/client';
import { APPEARANCES, appSettingsDocument, appSettingsErrors, readAppSettings, TRUST_MODES, type AppSettingsForm } from '../lib/app-settings';
import { isGood } from '../lib/status-code';
import { useServices, useSession } from './context';
import { StatusText } from './StatusChip';
import { MONO } from './theme';

type Outcome = { code: number; name: string; text?: string };

export function AppSettingsSection() {
  const { client } = useServices();
  const { settings } = useSession();
  const [form, setForm] = useState<AppSettingsForm>(() => readAppSettings(settings));
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);

  // A settings document from the native side replaces the form unless the user is editing it.
  useEffect(() => {
    if (!dirty) setForm(readAppSettings(settings));
  }, [settings, dirty]);

  const errors = appSettingsErrors(form);
  const valid = Object.keys(errors).length === 0;
  const change = (next: Partial<AppSettingsForm>) => {
    setForm({ ...form, ...next });
    setDirty(true);
    setOutcome(null);
  };
  const save = async () => {
    setSaving(true);
    try {
      const result = await client.command('setApplicationSettings', { settings: appSettingsDocument(form) });
      setOutcome({ code: result.status, name: result.statusName });
      if (isGood(result.status)) setDirty(false);
    } catch (error) {
      setOutcome(failureOf(error));
    }
    setSaving(false);
  };
  const field = (name: keyof AppSettingsForm, label: string, width: number, mono = false) => (
    <TextField
      label={label}
      value={form[name] as string}
      error={Boolean(errors[name])}
      helperText={errors[name] ?? ' '}
      onChange={(e) => change({ [name]: e.target.value })}
      sx={{ width }}
      slotProps={{ htmlInput: { 'data-field': name, style: mono ? { fontFamily: MONO } : undefined } }}
    />
  );

  return (
    <Box className="zenk-app-settings" sx={{ display: 'flex', flexDirection: 'column', gap: 1, mb: 2 }}>
      <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
        Application
      </Typography>
      <Box sx={{ display: 'flex', gap: 1.5, flexWrap: 'wrap', alignItems: 'flex-start' }}>
        <TextField select label="Server certificates" value={form.serverTrustMode} onChange={(e) => change({ serverTrustMode: e.target.value })} sx={{ width: 320 }}
          helperText={form.serverTrustMode === 'acceptAll' ? 'Any server can pose as the one you connect to' : ' '}
          error={form.serverTrustMode === 'acceptAll'}>
          {TRUST_MODES.map((mode) => (
            <MenuItem key={mode.value} value={mode.value}>
              {mode.label}
            </MenuItem>
          ))}
        </TextField>
        <TextField select label="Appearance" value={form.appearance} onChange={(e) => change({ appearance: e.target.value })} sx={{ width: 160 }} helperText=" ">
          {APPEARANCES.map((mode) => (
            <MenuItem key={mode.value} value={mode.value}>
              {mode.label}
            </MenuItem>
          ))}
        </TextField>
        <TextField
          label="History limit"
          value={form.historyLimit}
          error={Boolean(errors.historyLimit)}
          helperText={errors.historyLimit ?? 'Recent connections the connection dialog lists'}
          onChange={(e) => change({ historyLimit: e.target.value })}
          sx={{ width: 240 }}
          slotProps={{ htmlInput: { 'data-field': 'historyLimit' } }}
        />
        {/* This build has no release source to ask: the stored choice stays, but nothing is checked. */}
        <Box sx={{ display: 'flex', flexDirection: 'column' }}>
          <FormControlLabel
            sx={{ height: 40 }}
            disabled
            control={<Checkbox size="small" checked={false} className="zenk-update-check" />}
            label="Check for updates at start"
          />
          <Typography variant="caption" color="text.secondary" className="zenk-update-check-note">
            Not available: this build has no release source to ask
          </Typography>
        </Box>
      </Box>
      <Typography variant="body2" color="text.secondary">
        Client application description
      </Typography>
      <Box sx={{ display: 'flex', gap: 1.5, flexWrap: 'wrap' }}>
        {field('applicationName', 'Application name', 240)}
        {field('applicationNameLocale', 'Locale', 100)}
        {field('applicationUri', 'Application URI', 320, true)}
        {field('productUri', 'Product URI', 320, true)}
      </Box>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
        <Button variant="contained" disabled={!dirty || !valid || saving} onClick={() => void save()} className="zenk-app-settings-save">
          Save
        </Button>
        <Button disabled={!dirty || saving} onClick={() => { setForm(readAppSettings(settings)); setDirty(false); setOutcome(null); }}>
          Discard changes
        </Button>
        {/* A save that worked says so in words; only a failure shows its status. */}
        {outcome && isGood(outcome.code) ? (
          <Typography variant="body2" className="zenk-app-settings-outcome" color="text.secondary">
            Saved
          </Typography>
        ) : outcome ? (
          <span className="zenk-app-settings-outcome">
            <StatusText code={outcome.code} name={outcome.name} /> {outcome.code === 0x803b0000 ? 'The settings file could not be written.' : outcome.text}
          </span>
        ) : null}
      </Box>
    </Box>
  );
}
