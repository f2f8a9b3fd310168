// The release the host offers when a newer version is known: it pushes it into window.zenkUpdateRelease and
// raises "zenk-update-available" on the window. The host has checked the version and the HTTPS links already.

export interface UpdateRelease {
  version: string;
  downloadUrl: string;
  releaseNotesUrl?: string;
}

export const UPDATE_EVENT = 'zenk-update-available';

/** The offered release, or null when there is none or it lacks what a notice needs. */
export function offeredRelease(value: unknown): UpdateRelease | null {
  if (!value || typeof value !== 'object') return null;
  const r = value as Record<string, unknown>;
  if (typeof r.version !== 'string' || !r.version || typeof r.downloadUrl !== 'string' || !r.downloadUrl) return null;
  const release: UpdateRelease = { version: r.version, downloadUrl: r.downloadUrl };
  if (typeof r.releaseNotesUrl === 'string' && r.releaseNotesUrl) release.releaseNotesUrl = r.releaseNotesUrl;
  return release;
}

/** Calls back with every release the host offers, the one it offered before the page listened included. */
export function watchUpdateRelease(onRelease: (release: UpdateRelease) => void): () => void {
  const read = () => {
    const release = offeredRelease((window as { zenkUpdateRelease?: unknown }).zenkUpdateRelease);
    if (release) onRelease(release);
  };
  read();
  window.addEventListener(UPDATE_EVENT, read);
  return () => window.removeEventListener(UPDATE_EVENT, read);
}
