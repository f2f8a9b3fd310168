// The PKI folder's inventory as InspectPkiStore, TrustPkiCertificate and ChoosePkiFolder answer it.

export interface CertificateEntry {
  fileName: string;
  subject: string;
  issuer: string;
  validFrom: string;
  validTo: string;
  sha256: string;
  error: string;
  privateKeyFileName: string;
  applicationUri: string;
}

export interface PkiInventory {
  root: string;
  own: CertificateEntry[];
  trusted: CertificateEntry[];
  rejected: CertificateEntry[];
}

const FIELDS: (keyof CertificateEntry)[] = [
  'fileName',
  'subject',
  'issuer',
  'validFrom',
  'validTo',
  'sha256',
  'error',
  'privateKeyFileName',
  'applicationUri',
];

function readList(value: unknown): CertificateEntry[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((item): item is Record<string, unknown> => typeof item === 'object' && item !== null)
    .map((item) => Object.fromEntries(FIELDS.map((key) => [key, typeof item[key] === 'string' ? item[key] : ''])) as unknown as CertificateEntry);
}

/** Reads an inventory document; null for a cancelled folder choice or a document without a root. */
export function readInventory(result: unknown): PkiInventory | null {
  if (typeof result !== 'object' || result === null) return null;
  const document = result as Record<string, unknown>;
  if (document.cancelled === true || typeof document.root !== 'string') return null;
  return {
    root: document.root,
    own: readList(document.own),
    trusted: readList(document.trusted),
    rejected: readList(document.rejected),
  };
}

/** The error document's message, when the result is one. */
export function errorMessage(result: unknown): string {
  return typeof result === 'object' && result !== null && typeof (result as { error?: unknown }).error === 'string'
    ? ((result as { error: string }).error)
    : '';
}

/** The PKI folder the settings name, or the empty text (the native side then uses its default). */
export function settingsPkiFolder(settings: Record<string, unknown> | null): string {
  const pki = settings?.pki;
  if (typeof pki !== 'object' || pki === null) return '';
  const folder = (pki as { folderPath?: unknown }).folderPath;
  return typeof folder === 'string' ? folder : '';
}

export type CertificateList = 'own' | 'trusted' | 'rejected';

/** The folder of a list's certificates below a PKI folder. */
export function certificateFolder(root: string, list: CertificateList): string {
  const separator = root.includes('\\') && !root.includes('/') ? '\\' : '/';
  return [root.replace(/[\\/]+$/, ''), 'ApplCerts', list, 'certs'].join(separator);
}

/** The folder of the rejected certificates below a PKI folder. */
export const rejectedFolder = (root: string): string => certificateFolder(root, 'rejected');
