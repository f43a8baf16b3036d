// The light markup of the Alchemist's answers (headings, bullets, bold) read into plain parts, and
// the Inquisitor's web sources read out of a grounding record. Everything here is text: nothing a
// model writes is ever treated as page markup or as an address the page follows on its own.

import type { GroundingMetadata } from '../../services/aiClient';

export interface AnswerSegment {
  text: string;
  bold: boolean;
}

export type AnswerElement = { key: number; kind: 'heading'; text: string } | { key: number; kind: 'bullet' | 'paragraph'; segments: AnswerSegment[] };

const BULLET_MARKS = new Set(['\u2022', '-', '*']);
// One asterisk, text without asterisks, two asterisks: a bold label that lost its first asterisk.
const HALF_OPENED_BOLD = /^\*[^*]+\*\*/;
// Exactly two asterisks, text without asterisks and one asterisk.
const HALF_CLOSED_BOLD = /^\*\*[^*]+\*$/;
const WHOLE_BOLD = /^\*\*[^*]+\*\*$/;
const BOLD_PAIR = /(\*\*.*?\*\*)/;

/** Drops every asterisk that has no asterisk directly before or after it. */
function dropLoneAsterisks(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '*' && text[i - 1] !== '*' && text[i + 1] !== '*') continue;
    out += text[i];
  }
  return out;
}

function segmentsOf(content: string): AnswerSegment[] {
  const segments: AnswerSegment[] = [];
  // With a capturing group, the odd parts are the bold pairs themselves.
  content.split(BOLD_PAIR).forEach((part, index) => {
    if (part === '') return;
    if (index % 2 === 1) segments.push({ text: part.slice(2, -2), bold: true });
    else segments.push({ text: part, bold: false });
  });
  return segments;
}

/** Reads an answer line by line into headings, bullet rows and paragraphs; blank lines give nothing. */
export function parseAnswer(answer: string): AnswerElement[] {
  const elements: AnswerElement[] = [];
  answer.split('\n').forEach((raw, key) => {
    const line = raw.trim();
    if (line === '') return;
    const bullet = BULLET_MARKS.has(line[0]);
    let content = bullet ? line.slice(1).trim() : line;
    if (HALF_OPENED_BOLD.test(content)) content = `*${content}`;
    if (HALF_CLOSED_BOLD.test(content)) content = `${content}*`;
    content = dropLoneAsterisks(content);
    if (WHOLE_BOLD.test(content.trim())) {
      elements.push({ key, kind: 'heading', text: content.trim().replace(/\*\*/g, '') });
      return;
    }
    elements.push({ key, kind: bullet ? 'bullet' : 'paragraph', segments: segmentsOf(content) });
  });
  return elements;
}

export interface AnswerSource {
  key: number;
  text: string;
  /** The address to open; absent when `uri` is not an absolute http or https address. */
  href?: string;
}

function webAddress(uri: string): URL | null {
  try {
    return new URL(uri);
  } catch {
    return null;
  }
}

/**
 * The sources of a verification, in list order: one entry for each chunk with a web `uri`. Only
 * absolute http and https addresses become links; anything else is shown as its text.
 */
export function answerSources(metadata: GroundingMetadata | null | undefined): AnswerSource[] | null {
  const chunks = metadata?.groundingChunks;
  if (!Array.isArray(chunks)) return null;
  const sources: AnswerSource[] = [];
  chunks.forEach((chunk, key) => {
    const web = chunk && typeof chunk === 'object' ? chunk.web : undefined;
    const uri = web && typeof web === 'object' ? web.uri : undefined;
    if (typeof uri !== 'string' || uri === '') return;
    const title = typeof web?.title === 'string' ? web.title : '';
    const address = webAddress(uri);
    const linkable = address !== null && (address.protocol === 'http:' || address.protocol === 'https:');
    const text = title || (linkable ? address.hostname : uri);
    sources.push(linkable ? { key, text, href: address.href } : { key, text });
  });
  return sources;
}
