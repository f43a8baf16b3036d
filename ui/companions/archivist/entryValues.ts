// Readers for the values of story-bible entries. The entries come from a model's answer and from
// the stored archive, so any field may hold a value of another kind than the model says (a text
// where a list belongs, an object where a text belongs, a number as a name); these readers turn
// each into something the cards can draw, never throwing.

/** A text as drawn: texts unchanged, finite numbers written out, everything else empty. */
export function textOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

/**
 * A list of texts: each item read by `textOf`, empty ones dropped. A lone text or number stands
 * for a list of one; any other value is an empty list.
 */
export function textListOf(value: unknown): string[] {
  const items = Array.isArray(value) ? value : value === undefined || value === null ? [] : [value];
  const texts: string[] = [];
  for (const item of items) {
    const text = textOf(item);
    if (text !== '') texts.push(text);
  }
  return texts;
}

/** The objects of a list; a value that is not a list, and items that are not objects, are left out. */
export function objectListOf(value: unknown): Record<string, unknown>[] {
  if (!Array.isArray(value)) return [];
  return value.filter((item): item is Record<string, unknown> => typeof item === 'object' && item !== null && !Array.isArray(item));
}

/**
 * A page number: a finite number, or a text that starts with one ("12", "12-14"); nothing for
 * anything else.
 */
export function pageOf(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string') {
    const parsed = Number.parseFloat(value.trim());
    return Number.isFinite(parsed) ? parsed : undefined;
  }
  return undefined;
}

export interface RelationshipView {
  targetId: string;
  targetName: string;
  type: string;
}

export function relationshipsOf(value: unknown): RelationshipView[] {
  return objectListOf(value).map((item) => ({
    targetId: textOf(item.targetId),
    targetName: textOf(item.targetName),
    type: textOf(item.type),
  }));
}

/** A type label as shown and searched: its first underscore becomes a space. */
export function typeLabel(type: unknown): string {
  return textOf(type).replace('_', ' ');
}

/**
 * One key per entry, unique within the list: the entry's id, and for a repeated (or missing) id
 * the id followed by "#" and its occurrence, so that entries with one id are still told apart.
 */
export function uniqueKeys(entries: readonly { id?: unknown }[]): string[] {
  const seen = new Map<string, number>();
  const used = new Set<string>();
  return entries.map((entry) => {
    const id = textOf(entry.id);
    let key = id;
    let count = seen.get(id) ?? 0;
    while (key === '' || used.has(key)) {
      count += 1;
      key = `${id}#${count}`;
    }
    seen.set(id, count);
    used.add(key);
    return key;
  });
}
