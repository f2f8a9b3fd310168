// The application settings that Settings edits: read from the settings document, checked as the settings store
// checks them, and sent back as a partial document (members left out stay as they are).

export interface AppSettingsForm {
  serverTrustMode: string;
  appearance: string;
  historyLimit: string;
  checkForUpdatesOnStartup: boolean;
  applicationName: string;
  applicationNameLocale: string;
  productUri: string;
  applicationUri: string;
}

export const TRUST_MODES = [
  { value: 'pkiFolder', label: 'Trust the certificates of the PKI folder' },
  { value: 'acceptAll', label: 'Accept every server certificate (unsafe)' },
];
export const APPEARANCES = [
  { value: 'system', label: 'As the system' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];
const HISTORY_LIMIT = [1, 20] as const;
const MAX_LOCALE_BYTES = 128;

const text = (value: unknown, fallback: string): string => (typeof value === 'string' ? value : fallback);

/** The form of a settings document; members that are missing or of the wrong type take the store's defaults. */
export function readAppSettings(settings: Record<string, unknown> | null): AppSettingsForm {
  const s = settings ?? {};
  const description = (typeof s.clientDescription === 'object' && s.clientDescription !== null ? s.clientDescription : {}) as Record<string, unknown>;
  return {
    serverTrustMode: text(s.serverTrustMode, 'pkiFolder'),
    appearance: text(s.appearance, 'system'),
    historyLimit: typeof s.historyLimit === 'number' ? String(s.historyLimit) : '5',
    checkForUpdatesOnStartup: typeof s.checkForUpdatesOnStartup === 'boolean' ? s.checkForUpdatesOnStartup : true,
    applicationName: text(description.applicationName, ''),
    applicationNameLocale: text(description.applicationNameLocale, ''),
    productUri: text(description.productUri, ''),
    applicationUri: text(description.applicationUri, ''),
  };
}

const isUri = (value: string) => value !== '' && value.includes(':') && !value.includes(' ');

/** What is wrong with each field, by field name; empty when the form can be saved. */
export function appSettingsErrors(form: AppSettingsForm): Partial<Record<keyof AppSettingsForm, string>> {
  const errors: Partial<Record<keyof AppSettingsForm, string>> = {};
  if (!TRUST_MODES.some((mode) => mode.value === form.serverTrustMode)) errors.serverTrustMode = 'Choose a trust mode';
  if (!APPEARANCES.some((mode) => mode.value === form.appearance)) errors.appearance = 'Choose an appearance';
  const limit = Number(form.historyLimit.trim());
  if (!/^\d+$/.test(form.historyLimit.trim()) || limit < HISTORY_LIMIT[0] || limit > HISTORY_LIMIT[1])
    errors.historyLimit = `A whole number from ${HISTORY_LIMIT[0]} to ${HISTORY_LIMIT[1]}`;
  if (form.applicationName.trim() === '') errors.applicationName = 'Needs a character other than a space';
  if (new TextEncoder().encode(form.applicationNameLocale).length > MAX_LOCALE_BYTES || !/^[A-Za-z0-9-]*$/.test(form.applicationNameLocale))
    errors.applicationNameLocale = 'Letters, digits and "-", at most 128';
  if (!isUri(form.productUri)) errors.productUri = 'A URI: not empty, with a ":", without spaces';
  if (!isUri(form.applicationUri)) errors.applicationUri = 'A URI: not empty, with a ":", without spaces';
  return errors;
}

/** The partial settings document that saves the form. */
export function appSettingsDocument(form: AppSettingsForm): Record<string, unknown> {
  return {
    checkForUpdatesOnStartup: form.checkForUpdatesOnStartup,
    serverTrustMode: form.serverTrustMode,
    appearance: form.appearance,
    clientDescription: {
      applicationName: form.applicationName,
      applicationNameLocale: form.applicationNameLocale,
      productUri: form.productUri,
      applicationUri: form.applicationUri,
    },
    historyLimit: Number(form.historyLimit.trim()),
  };
}

/** The saved connections the connection dialog offers: the `historyLimit` most recent (the list is kept most
 * recent first), and the selected one also when it is older. */
export function recentProfiles<P extends { id: string }>(profiles: readonly P[], settings: Record<string, unknown> | null, selectedId: string): P[] {
  const limit = Number(readAppSettings(settings).historyLimit);
  const shown = profiles.slice(0, Number.isInteger(limit) && limit >= HISTORY_LIMIT[0] ? limit : profiles.length);
  const selected = profiles.find((p) => p.id === selectedId);
  return selected && !shown.includes(selected) ? [...shown, selected] : shown;
}
