// The page's colours from the "appearance" setting: light, dark, or as the desktop asks.

export type ColorMode = 'light' | 'dark';

/** The colour mode of an appearance setting; "system" (or anything unknown) follows the desktop. */
export function colorMode(appearance: unknown, desktopDark: boolean): ColorMode {
  if (appearance === 'dark') return 'dark';
  if (appearance === 'light') return 'light';
  return desktopDark ? 'dark' : 'light';
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

/** Whether the desktop asks for dark colours now. */
export function desktopPrefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches;
}

/** Calls `changed` whenever the desktop's preference changes; returns the unsubscribe. */
export function watchDesktopPreference(changed: () => void): () => void {
  if (typeof matchMedia !== 'function') return () => {};
  const query = matchMedia(DARK_QUERY);
  query.addEventListener('change', changed);
  return () => query.removeEventListener('change', changed);
}
