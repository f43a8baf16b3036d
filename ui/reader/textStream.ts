// A large text book is decoded and cut into blocks a piece at a time, between the page's tasks:
// its first screen is shown as soon as its opening is decoded, and the rest arrives while it is
// read. The text is never joined into one string: it is kept as parts that each hold whole blocks.

import { BLOCK_CHARS, BLOCK_MAX_CHARS, blockStarts } from './textLayout';

/** Some of a text's blocks: their text and the starts of its blocks, followed by its length. */
export interface TextPart {
  text: string;
  starts: Uint32Array;
}

/**
 * Cuts a text that arrives in pieces into the very blocks that `blockStarts` cuts the whole text
 * into: each piece gives the blocks that no later text can change; the rest waits for the next.
 */
export class BlockCutter {
  private rest = '';
  constructor(
    private readonly target = BLOCK_CHARS,
    private readonly max = BLOCK_MAX_CHARS,
  ) {}

  /** The blocks the text ends so far, or null when it ends none yet. */
  push(piece: string): TextPart | null {
    const text = this.rest + piece;
    const starts = blockStarts(text, this.target, this.max, false);
    const end = starts[starts.length - 1];
    if (end === 0) {
      this.rest = text;
      return null;
    }
    this.rest = text.slice(end);
    return { text: text.slice(0, end), starts };
  }

  /** The last blocks, once the text has ended (a text without any is one empty block). */
  finish(started: boolean): TextPart | null {
    const text = this.rest;
    this.rest = '';
    if (text === '' && started) return null;
    return { text, starts: blockStarts(text, this.target, this.max) };
  }
}

/** The blocks of a text, part by part, numbered from 0 over the whole text. */
export class TextParts {
  private readonly parts: TextPart[] = [];
  /** The number of the first block of each part. */
  private readonly firsts: number[] = [];
  blockCount = 0;
  chars = 0;

  add(part: TextPart): void {
    this.parts.push(part);
    this.firsts.push(this.blockCount);
    this.blockCount += part.starts.length - 1;
    this.chars += part.text.length;
  }

  private partOf(block: number): number {
    let low = 0;
    let high = this.firsts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.firsts[middle] <= block) low = middle;
      else high = middle - 1;
    }
    return low;
  }

  block(index: number): string {
    const at = this.partOf(index);
    const { text, starts } = this.parts[at];
    const i = index - this.firsts[at];
    return text.slice(starts[i], starts[i + 1]);
  }

  blockLength(index: number): number {
    const at = this.partOf(index);
    const { starts } = this.parts[at];
    const i = index - this.firsts[at];
    return starts[i + 1] - starts[i];
  }

  /** The first `chars` characters of what has arrived. */
  opening(chars: number): string {
    let out = '';
    for (const part of this.parts) {
      if (out.length >= chars) break;
      out += part.text.slice(0, chars - out.length);
    }
    return out;
  }
}

/** A text book's text as it arrives. */
export interface TextSource {
  readonly parts: TextParts;
  /** Whether the whole text has arrived. */
  readonly complete: boolean;
  /** About how many characters are still to come. */
  readonly restChars: number;
  /** Whether a part of the file was not UTF-8 (shown as U+FFFD). */
  readonly badText: boolean;
  /** Calls `listener` after each arrival; returns the unsubscription. */
  subscribe(listener: () => void): () => void;
}

/** A text that is all there: one part. */
export function wholeTextSource(text: string): TextSource {
  const parts = new TextParts();
  parts.add({ text, starts: blockStarts(text) });
  return { parts, complete: true, restChars: 0, badText: text.includes('\uFFFD'), subscribe: () => () => undefined };
}

export interface StreamOptions {
  /** Bytes decoded before the source is handed back (its first screen). */
  firstBytes?: number;
  /** Bytes decoded at a time. */
  sliceBytes?: number;
  /** How long one task decodes before it gives the page's thread back. */
  budgetMs?: number;
  target?: number;
  max?: number;
  now?: () => number;
  pause?: () => Promise<void>;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A text source that is decoding and cutting `bytes` (UTF-8); `stop` ends it early. */
export interface StreamingText extends TextSource {
  /** Settles when the whole text has arrived or the reading was stopped. */
  readonly done: Promise<void>;
  stop(): void;
}

/**
 * Decodes the opening of `bytes` at once and the rest in tasks of about `budgetMs`, with the page's
 * thread given back between them. The bytes are let go once decoded.
 */
export function streamText(
  input: Uint8Array,
  { firstBytes = 512 << 10, sliceBytes = 1 << 20, budgetMs = 8, target, max, now = () => performance.now(), pause = nextTask }: StreamOptions = {},
): StreamingText {
  let bytes: Uint8Array | null = input;
  const total = input.length;
  const decoder = new TextDecoder('utf-8');
  const cutter = new BlockCutter(target, max);
  const parts = new TextParts();
  const listeners = new Set<() => void>();
  let at = 0;
  let decodedChars = 0;
  let stopped = false;
  const source = {
    parts,
    complete: false,
    restChars: 0,
    badText: false,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    done: Promise.resolve(),
    stop() {
      stopped = true;
      bytes = null;
      listeners.clear();
    },
  };

  const take = (piece: string) => {
    decodedChars += piece.length;
    if (!source.badText && piece.includes('\uFFFD')) source.badText = true;
    const part = cutter.push(piece);
    if (part) parts.add(part);
  };
  const decodeUpTo = (end: number) => {
    const slice = (bytes as Uint8Array).subarray(at, end);
    at = end;
    take(decoder.decode(slice, { stream: true }));
  };
  const settle = () => {
    if (at >= total) {
      take(decoder.decode());
      const last = cutter.finish(parts.blockCount > 0);
      if (last) parts.add(last);
      source.complete = true;
      source.restChars = 0;
      bytes = null;
    } else {
      // The rest is taken to have as many characters per byte as what has been decoded.
      source.restChars = Math.round((total - at) * (decodedChars / Math.max(1, at)));
    }
  };

  while (at < Math.min(total, firstBytes)) decodeUpTo(Math.min(total, at + sliceBytes, firstBytes));
  settle();

  source.done = (async () => {
    while (!source.complete) {
      await pause();
      if (stopped) return;
      const started = now();
      do decodeUpTo(Math.min(total, at + sliceBytes));
      while (at < total && now() - started < budgetMs);
      settle();
      for (const listener of [...listeners]) listener();
    }
  })();
  return source;
}

/** Text sources under addresses of their own, from the opening of their book to its closing. */
const held = new Map<string, StreamingText>();

export function holdTextSource(source: StreamingText): string {
  const address = `lectern-text:${crypto.randomUUID()}`;
  held.set(address, source);
  return address;
}

export function heldTextSource(address: string): StreamingText | null {
  return held.get(address) ?? null;
}

export function dropTextSource(address: string): void {
  held.get(address)?.stop();
  held.delete(address);
}
