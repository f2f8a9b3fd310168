// The application certificate: when a connection needs one, whether the settings name a usable one, the form
// that creates one (checked as the PKI store checks it), and creating, selecting and validating it.
import type { BridgeClient } from './client';
import { certificateFolder, errorMessage, readInventory, type CertificateEntry, type PkiInventory } from './pki';
import type { OwnCertificate, SecuritySettings } from './session';
import { isGood } from './status-code';

export interface CertificateForm {
  name: string;
  commonName: string;
  organization: string;
  applicationUri: string;
  validityDays: string;
  dnsNames: string;
  ipAddresses: string;
}

export const DEFAULT_CERTIFICATE_FORM: CertificateForm = {
  name: 'Orvel client',
  commonName: 'Zenk Orvel Client',
  organization: 'Zenk Zedazoveze GmbH',
  applicationUri: 'urn:zenk-automation:zenk-orvel:client',
  validityDays: '365',
  dnsNames: 'localhost',
  ipAddresses: '127.0.0.1, ::1',
};

/** Limits of the PKI store for a created certificate. */
export const CERTIFICATE_LIMITS = {
  nameBytes: 64,
  optionBytes: 2048,
  validityDays: [1, 3650] as const,
  dnsNameBytes: 253,
  /** Alternative names besides the application URI. */
  hostEntries: 64,
};

const bytes = (text: string) => new TextEncoder().encode(text).length;
const list = (text: string) => text.split(',').map((item) => item.trim()).filter((item) => item !== '');
const hasControl = (text: string) => /[\u0000-\u001f\u007f]/.test(text);

function isIpAddress(text: string): boolean {
  const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (v4) return v4.slice(1).every((part) => Number(part) <= 255);
  if (!/^[0-9a-fA-F:.]+$/.test(text) || !text.includes(':')) return false;
  try {
    return new URL(`http://[${text}]/`).hostname !== '';
  } catch {
    return false;
  }
}

/** What is wrong with each field, by field name; empty when the form can be sent. */
export function certificateFormErrors(form: CertificateForm): Partial<Record<keyof CertificateForm, string>> {
  const errors: Partial<Record<keyof CertificateForm, string>> = {};
  const text = (key: keyof CertificateForm, required: boolean) => {
    const value = form[key];
    if (required && value === '') errors[key] = 'Required';
    else if (bytes(value) > CERTIFICATE_LIMITS.optionBytes || hasControl(value)) errors[key] = 'No control characters, at most 2048 bytes';
  };
  text('name', true);
  text('commonName', true);
  text('organization', false);
  text('applicationUri', true);
  if (!errors.name && (bytes(form.name) > CERTIFICATE_LIMITS.nameBytes || !/^[A-Za-z0-9 _-]*[A-Za-z0-9][A-Za-z0-9 _-]*$/.test(form.name)))
    errors.name = 'Letters, digits, spaces, "_" and "-", at most 64';
  if (!errors.applicationUri && (!form.applicationUri.includes(':') || /[ ,\t\r\n]/.test(form.applicationUri)))
    errors.applicationUri = 'A URI with a ":", without spaces or commas';
  const days = form.validityDays.trim();
  const [low, high] = CERTIFICATE_LIMITS.validityDays;
  if (!/^\d+$/.test(days) || Number(days) < low || Number(days) > high) errors.validityDays = `Whole days from ${low} to ${high}`;
  const dns = list(form.dnsNames);
  const bad = dns.find((name) => bytes(name) > CERTIFICATE_LIMITS.dnsNameBytes || !/^[A-Za-z0-9.-]+$/.test(name));
  if (bad !== undefined) errors.dnsNames = `"${bad}" is not a DNS name (letters, digits, "." and "-")`;
  const badIp = list(form.ipAddresses).find((ip) => !isIpAddress(ip));
  if (badIp !== undefined) errors.ipAddresses = `"${badIp}" is not an IPv4 or IPv6 address`;
  if (!errors.dnsNames && !errors.ipAddresses && dns.length + list(form.ipAddresses).length > CERTIFICATE_LIMITS.hostEntries)
    errors.dnsNames = `At most ${CERTIFICATE_LIMITS.hostEntries} host names and addresses together`;
  return errors;
}

/** The "options" of CreatePkiCertificate: all seven members, the lists split at commas and trimmed. */
export function certificateOptions(form: CertificateForm): Record<string, unknown> {
  return {
    name: form.name,
    commonName: form.commonName,
    organization: form.organization,
    applicationUri: form.applicationUri,
    validityDays: Number(form.validityDays.trim()),
    dnsNames: list(form.dnsNames),
    ipAddresses: list(form.ipAddresses),
  };
}

/** The file names that the created certificate gets. */
export function certificateFileNames(name: string): { certificateFile: string; privateKeyFile: string } {
  const base = name.replace(/ /g, '-');
  return { certificateFile: `${base}.der`, privateKeyFile: `${base}-key.pem` };
}

export interface EndpointChoice {
  messageSecurityMode: string;
  securityPolicyUri: string;
  userTokens: { policyId: string; userIdentityType: string; securityPolicyUri?: string }[];
}

const isNonePolicy = (uri: string | undefined) => !uri || uri.endsWith('#None');

/** Why the connection needs an application certificate; empty when it needs none. The endpoint, when
 * known, tells whether a user name travels encrypted with the server's certificate. */
export function certificateNeed(security: SecuritySettings, endpoint: EndpointChoice | null): string {
  if (security.messageSecurityMode !== 'None') return `${security.messageSecurityMode} signs the messages with the application certificate.`;
  if (security.userIdentityType === 'certificate') return 'The certificate identity uses the application certificate.';
  if (security.userIdentityType !== 'username') return '';
  if (!endpoint) return 'The password is encrypted for the server, which needs the application certificate.';
  const tokens = endpoint.userTokens.filter((token) => token.userIdentityType === 'username');
  const chosen = tokens.find((token) => token.policyId === security.userTokenPolicyId) ?? tokens[0];
  const policy = chosen?.securityPolicyUri || endpoint.securityPolicyUri;
  return isNonePolicy(policy) ? '' : 'The password is encrypted for the server, which needs the application certificate.';
}

export interface SelectedCertificate {
  folderPath: string;
  certificateFile: string;
  privateKeyFile: string;
}

/** The PKI member of the settings document. */
export function selectedCertificate(settings: Record<string, unknown> | null): SelectedCertificate {
  const pki = (typeof settings?.pki === 'object' && settings.pki !== null ? settings.pki : {}) as Record<string, unknown>;
  const text = (key: string) => (typeof pki[key] === 'string' ? (pki[key] as string) : '');
  return { folderPath: text('folderPath'), certificateFile: text('certificateFile'), privateKeyFile: text('privateKeyFile') };
}

/** Whether the connection has an application certificate: its own files, the folder's self-signed one, or a
 * usable certificate that the settings select (checked against the inventory when there is one). */
export function hasApplicationCertificate(security: SecuritySettings, settings: Record<string, unknown> | null, inventory: PkiInventory | null): boolean {
  if (security.applicationCertificateMode === 'selfSigned') return true;
  if (security.applicationCertificateMode === 'file') return security.applicationCertificatePath !== '' && security.applicationPrivateKeyPath !== '';
  const selected = selectedCertificate(settings);
  if (selected.certificateFile === '') return false;
  if (!inventory) return true;
  return inventory.own.some((entry) => entry.fileName === selected.certificateFile && entry.error === '');
}

type Operations = Pick<BridgeClient, 'operation' | 'command'>;

export type CertificateOutcome =
  | { ok: true; inventory: PkiInventory; entry: CertificateEntry }
  | { ok: false; status: number; statusName: string; error: string; inventory?: PkiInventory };

const failure = (status: number, statusName: string, error: string, inventory?: PkiInventory): CertificateOutcome => ({
  ok: false,
  status,
  statusName,
  error,
  inventory,
});

/** Makes an own certificate the application certificate: selects it, validates the folder with it and saves
 * it in the settings; the connection then uses it. */
export async function selectApplicationCertificate(client: Operations, folderPath: string, certificateFile: string): Promise<CertificateOutcome> {
  const selected = await client.operation('SelectPkiCertificate', { pkiFolderPath: folderPath, certificateFile });
  const inventory = readInventory(selected.result) ?? undefined;
  if (!isGood(selected.status) || !inventory) return failure(selected.status, selected.statusName, errorMessage(selected.result));
  const entry = inventory.own.find((own) => own.fileName === certificateFile);
  if (!entry) return failure(0x80890000, 'BadConfigurationError', 'Certificate is no longer in own/certs', inventory);
  const validation = await client.operation<{ valid?: boolean; error?: string }>('ValidatePkiConfiguration', {
    pkiFolderPath: inventory.root,
    certificateFile,
    privateKeyFile: entry.privateKeyFileName,
  });
  if (!isGood(validation.status)) return failure(validation.status, validation.statusName, errorMessage(validation.result), inventory);
  if (validation.result?.valid !== true) return failure(0x80890000, 'BadConfigurationError', validation.result?.error ?? 'The configuration is not valid.', inventory);
  const saved = await client.command('setApplicationSettings', {
    settings: { pki: { folderPath, certificateFile, privateKeyFile: entry.privateKeyFileName } },
  });
  if (!isGood(saved.status)) return failure(saved.status, saved.statusName, 'The settings did not take the certificate.', inventory);
  return { ok: true, inventory, entry };
}

/** Creates a certificate (the key takes a few seconds), then uses it as the application certificate. */
export async function createApplicationCertificate(client: Operations, folderPath: string, form: CertificateForm): Promise<CertificateOutcome> {
  const created = await client.operation<{ createdFile?: string }>('CreatePkiCertificate', {
    pkiFolderPath: folderPath,
    options: certificateOptions(form),
  });
  if (!isGood(created.status)) return failure(created.status, created.statusName, errorMessage(created.result));
  const file = created.result?.createdFile;
  if (typeof file !== 'string' || file === '') return failure(0x80010000, 'BadUnexpectedError', 'The answer names no created file.');
  return selectApplicationCertificate(client, folderPath, file);
}

/** Where the certificate a connection presents lies, as the native side resolves it: `fileName` in the own
 * certificates of the PKI folder `folderPath` ('' for the settings' folder), or a file of its own at `path`. */
export interface OwnCertificateSource {
  folderPath: string;
  fileName: string;
  path: string;
}

const DEFAULT_CERTIFICATE_FILE = 'application.der';
const withoutTrailingSeparator = (path: string) => path.replace(/[\\/]+$/, '');

/** The certificate the connection presents: the one the settings select when the connection names none (or the
 * self-signed one of the settings' folder), else the folder's self-signed one, else the connection's own file;
 * null when it presents none. */
export function ownCertificateSource(security: SecuritySettings, settings: Record<string, unknown> | null, defaultPkiFolder: string): OwnCertificateSource | null {
  const selected = selectedCertificate(settings);
  const mode = security.applicationCertificateMode === 'files' ? 'file' : security.applicationCertificateMode;
  const applicationFolder = withoutTrailingSeparator(selected.folderPath || defaultPkiFolder);
  const inApplicationFolder = security.pkiFolderPath === '' || withoutTrailingSeparator(security.pkiFolderPath) === applicationFolder;
  if ((mode === 'none' || (mode === 'selfSigned' && inApplicationFolder)) && selected.certificateFile)
    return { folderPath: selected.folderPath, fileName: selected.certificateFile, path: '' };
  if (mode === 'selfSigned') return { folderPath: security.pkiFolderPath, fileName: DEFAULT_CERTIFICATE_FILE, path: '' };
  if (mode === 'file' && security.applicationCertificatePath) return { folderPath: security.pkiFolderPath, fileName: '', path: security.applicationCertificatePath };
  return null;
}

/** The certificate's file and SHA-256 from the inventory of its folder (without one, what the source names). */
export function ownCertificateIn(source: OwnCertificateSource, inventory: PkiInventory | null): OwnCertificate {
  const own = inventory ? certificateFolder(inventory.root, 'own') : '';
  const separator = own.includes('\\') && !own.includes('/') ? '\\' : '/';
  const pathOf = (entry: CertificateEntry) => `${own}${separator}${entry.fileName}`;
  if (source.path) {
    const entry = inventory?.own.find((e) => pathOf(e) === source.path);
    return { file: source.path, sha256: entry?.sha256 ?? '' };
  }
  const entry = inventory?.own.find((e) => e.fileName === source.fileName);
  return { file: inventory ? `${own}${separator}${source.fileName}` : source.fileName, sha256: entry?.sha256 ?? '' };
}
