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
  /**
   * Counts the times the text began anew, its parts so far replaced: the file changed between the
   * read of its first part and the read of the whole.
   */
  readonly revision: number;
  /** Calls `listener` after each arrival; returns the unsubscription. */
  subscribe(listener: () => void): () => void;
}

/** A text that is all there: one part. */
export function wholeTextSource(text: string): TextSource {
  const parts = new TextParts();
  parts.add({ text, starts: blockStarts(text) });
  return { parts, complete: true, restChars: 0, badText: text.includes('\uFFFD'), revision: 0, subscribe: () => () => undefined };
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
  /**
   * The whole file, still being read, when the bytes given are only its first part: once they are
   * decoded, the text goes on in the whole from where they end.
   */
  whole?: Promise<Uint8Array>;
  /** About how many bytes the whole has, for the estimate of the rest until it arrives. */
  wholeBytes?: number;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A text source that is decoding and cutting `bytes` (UTF-8); `stop` ends it early. */
export interface StreamingText extends TextSource {
  /** Settles when the whole text has arrived, the reading was stopped or it failed. */
  readonly done: Promise<void>;
  /** Why the text ended short: the read of the whole file failed. Null while it has not. */
  readonly failure: unknown;
  stop(): void;
}

/** Whether `whole` begins with the bytes of `part`. */
export function beginsWith(whole: Uint8Array, part: Uint8Array): boolean {
  if (whole.length < part.length) return false;
  let at = 0;
  // Four bytes at a time where both lie aligned for it (a file's bytes arrive in a buffer of their own).
  if (whole.byteOffset % 4 === 0 && part.byteOffset % 4 === 0) {
    const words = part.length >> 2;
    const a = new Uint32Array(whole.buffer, whole.byteOffset, words);
    const b = new Uint32Array(part.buffer, part.byteOffset, words);
    for (let i = 0; i < words; i++) if (a[i] !== b[i]) return false;
    at = words << 2;
  }
  for (; at < part.length; at++) if (whole[at] !== part[at]) return false;
  return true;
}

/**
 * Decodes the opening of `bytes` at once and the rest in tasks of about `budgetMs`, with the page's
 * thread given back between them. The bytes are let go once decoded.
 *
 * With `whole`, `bytes` are the file's first part, read ahead of the whole: the whole is taken
 * once they are decoded, and the same decoder goes on in it where they end (a character cut at
 * their end decodes whole). A whole that does not begin with those very bytes is of a file that
 * changed in between: the text begins anew from the whole.
 */
export function streamText(
  input: Uint8Array,
  {
    firstBytes = 512 << 10,
    sliceBytes = 1 << 20,
    budgetMs = 8,
    target,
    max,
    now = () => performance.now(),
    pause = nextTask,
    whole,
    wholeBytes = 0,
  }: StreamOptions = {},
): StreamingText {
  let bytes: Uint8Array | null = input;
  let pending: Promise<Uint8Array> | null = whole ?? null;
  // A failed whole is told through `failure`, or not at all once stopped.
  pending?.catch(() => undefined);
  let decoder = new TextDecoder('utf-8');
  let cutter = new BlockCutter(target, max);
  const listeners = new Set<() => void>();
  let at = 0;
  let decodedChars = 0;
  let stopped = false;
  // Settles on stop: a stopped text waits for no whole.
  let halt = () => {};
  const halted = new Promise<null>((resolve) => (halt = () => resolve(null)));
  const source = {
    parts: new TextParts(),
    complete: false,
    restChars: 0,
    badText: false,
    revision: 0,
    failure: null as unknown,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    done: Promise.resolve(),
    stop() {
      stopped = true;
      bytes = null;
      pending = null;
      listeners.clear();
      halt();
    },
  };

  const take = (piece: string) => {
    decodedChars += piece.length;
    if (!source.badText && piece.includes('\uFFFD')) source.badText = true;
    const part = cutter.push(piece);
    if (part) source.parts.add(part);
  };
  const decodeUpTo = (end: number) => {
    const slice = (bytes as Uint8Array).subarray(at, end);
    at = end;
    take(decoder.decode(slice, { stream: true }));
  };
  const open = () => {
    const end = Math.min((bytes as Uint8Array).length, firstBytes);
    while (at < end) decodeUpTo(Math.min(end, at + sliceBytes));
  };
  const settle = () => {
    const length = (bytes as Uint8Array).length;
    if (at >= length && pending === null) {
      take(decoder.decode());
      const last = cutter.finish(source.parts.blockCount > 0);
      if (last) source.parts.add(last);
      source.complete = true;
      source.restChars = 0;
      bytes = null;
    } else {
      // The rest is taken to have as many characters per byte as what has been decoded.
      const total = pending === null ? length : Math.max(length, wholeBytes);
      source.restChars = Math.round((total - at) * (decodedChars / Math.max(1, at)));
    }
  };
  // The whole file, in place of its first part once that is decoded.
  const takeWhole = (arrived: Uint8Array) => {
    const changed = !beginsWith(arrived, bytes as Uint8Array);
    pending = null;
    bytes = arrived;
    if (!changed) return;
    decoder = new TextDecoder('utf-8');
    cutter = new BlockCutter(target, max);
    source.parts = new TextParts();
    source.badText = false;
    source.revision += 1;
    at = 0;
    decodedChars = 0;
    open();
  };

  open();
  settle();

  source.done = (async () => {
    while (!source.complete) {
      await pause();
      if (stopped) return;
      if (pending !== null && at >= (bytes as Uint8Array).length) {
        let arrived: Uint8Array | null;
        try {
          arrived = await Promise.race([pending, halted]);
        } catch (error) {
          if (stopped) return;
          source.failure = error;
          bytes = null;
          pending = null;
          for (const listener of [...listeners]) listener();
          return;
        }
        if (stopped || arrived === null) return;
        takeWhole(arrived);
      } else {
        const started = now();
        const length = (bytes as Uint8Array).length;
        do decodeUpTo(Math.min(length, at + sliceBytes));
        while (at < length && now() - started < budgetMs);
      }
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
