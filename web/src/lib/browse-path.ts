// Browse paths as text ("/2:Plant/2:Pump.2:Speed"): the text the native side resolves and its element prefixes.
import { NODE_CLASSES } from './address-space';
import { isObject } from './messages';
import { parseNodeId } from './node-id';

export const OBJECTS_FOLDER = 'ns=0;i=85';

/**
 * The elements of a relative path, each with its leading "/", "." or "<reference>" part; "&" escapes the
 * next character. An error when the text is not a relative path.
 */
export function pathElements(relative: string): { ok: true; elements: string[] } | { ok: false; error: string } {
  const text = relative.trim();
  if (text === '') return { ok: true, elements: [] };
  if (!'/.<'.includes(text[0])) return { ok: false, error: 'A path starts with "/", "." or "<"' };
  const elements: string[] = [];
  let start = 0;
  let inReference = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '&') {
      i++;
      continue;
    }
    if (inReference) {
      if (c === '>') inReference = false;
      continue;
    }
    if (c === '/' || c === '.' || c === '<') {
      if (i > start) elements.push(text.slice(start, i));
      start = i;
      if (c === '<') inReference = true;
    }
  }
  if (inReference) return { ok: false, error: 'A "<" reference type is not closed with ">"' };
  elements.push(text.slice(start));
  return { ok: true, elements };
}

/** A path that begins with a browse name follows a hierarchical reference to it first. */
const withLeadingSlash = (relative: string): string => {
  const path = relative.trim();
  return path === '' || '/.<'.includes(path[0]) ? path : `/${path}`;
};

/** The text the native side resolves: the start node's id in front of the relative path. */
export function browsePathText(startNodeId: string, relative: string): { ok: true; text: string } | { ok: false; error: string } {
  const path = withLeadingSlash(relative);
  const start = startNodeId.trim() || OBJECTS_FOLDER;
  const parsed = parseNodeId(start);
  if (!parsed.ok) return { ok: false, error: parsed.error };
  const slash = startSlashProblem(start);
  if (slash) return { ok: false, error: slash };
  if (path !== '' && !path.startsWith('/'))
    return { ok: false, error: 'After a start node, the path starts with "/" (a hierarchical reference)' };
  const elements = pathElements(path);
  if (!elements.ok) return elements;
  return { ok: true, text: `${start}${path}` };
}

/** Why a start node cannot go in front of a path: the native side reads its id up to the first "/". */
function startSlashProblem(start: string): string {
  return start.includes('/')
    ? `The start node ${start} has a "/" in its id, where the path would be read as beginning: start from its parent (or from Objects) and add its browse name to the path`
    : '';
}

/** The texts of every prefix of the path, shortest first, each resolving one element further. */
export function prefixTexts(startNodeId: string, relative: string): string[] {
  const elements = pathElements(withLeadingSlash(relative));
  if (!elements.ok) return [];
  const start = startNodeId.trim() || OBJECTS_FOLDER;
  if (startSlashProblem(start)) return [];
  const texts: string[] = [];
  let path = '';
  for (const element of elements.elements) {
    path += element;
    texts.push(`${start}${path}`);
  }
  return texts;
}

export interface ResolvedTarget {
  nodeId: string;
  isRemote: boolean;
}

/** The targets of a ResolveBrowsePath answer. */
export function readTargets(result: unknown): ResolvedTarget[] {
  const targets = isObject(result) && Array.isArray(result.targets) ? result.targets : [];
  return targets
    .filter((t): t is Record<string, unknown> => isObject(t) && typeof t.nodeId === 'string')
    .map((t) => ({ nodeId: t.nodeId as string, isRemote: t.isRemote === true }));
}

/** The node class from the text of a NodeClass read ("1", "Object" or "Object (1)"); 0 when unknown. */
export function nodeClassFromText(text: string | undefined): number {
  if (!text) return 0;
  const number = /\d+/.exec(text);
  if (number && NODE_CLASSES[Number(number[0])]) return Number(number[0]);
  const word = /^[A-Za-z]+/.exec(text.trim())?.[0];
  const named = Object.entries(NODE_CLASSES).find(([, name]) => name === word);
  return named ? Number(named[0]) : 0;
}
