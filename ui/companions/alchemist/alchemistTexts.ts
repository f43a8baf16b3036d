// The reading screen's fixed Alchemist texts, the AI client's own failure texts, and the checks
// that keep either from being treated as an answer worth verifying or a sketch worth keeping.

import {
  CONNECTION_TEXT,
  EMPTY_ANSWER_TEXT,
  SIGN_IN_TEXT,
  UNAVAILABLE_TEXT,
  UNCLEAR_PICTURE_TEXT,
  UNREADABLE_ANSWER_TEXT,
  VERIFY_CONNECTION_TEXT,
  VERIFY_EMPTY_TEXT,
  VERIFY_SIGN_IN_TEXT,
  VERIFY_UNAVAILABLE_TEXT,
  VERIFY_UNREADABLE_TEXT,
} from '../../services/aiClient';
import { DAILY_LIMIT_TEXTS } from '../../services/aiFailureText';

export const VISUAL_ANALYSIS = 'Visual Analysis';
export const WORKING_MESSAGE = 'The alchemists are working...';
export const SKETCHING_MESSAGE = 'The Alchemist is sketching...';
export const VERIFYING_MESSAGE = 'The Inquisitor is verifying claims...';

export const MISSED_REGION_TEXT = 'I missed that. Please select the area inside the page.';
export const REGION_FAILED_TEXT = 'I cannot see clearly enough to describe this region.';
export const EXPLAIN_FAILED_TEXT = 'The ink is blotted; I cannot read this.';
export const PICTURE_FAILED_TEXT = 'I cannot decipher this illustration.';
export const NEED_ANALYSIS_TEXT = 'Please generate a new analysis to verify.';
export const NEED_ANALYSIS_TO_SKETCH_TEXT = 'Please generate a new analysis to sketch.';
export const VERIFY_FAILED_TEXT = 'The Inquisitor could not verify this claim.';
export const PAGE_ANALYSIS_TEXT = 'Full page analysis for PDF is coming soon. Try snipping a region!';

/** Texts the AI client answers with in place of an answer when it fails. */
export const CLIENT_FAILURE_TEXTS: readonly string[] = [
  SIGN_IN_TEXT,
  UNAVAILABLE_TEXT,
  CONNECTION_TEXT,
  UNCLEAR_PICTURE_TEXT,
  VERIFY_SIGN_IN_TEXT,
  VERIFY_UNAVAILABLE_TEXT,
  VERIFY_CONNECTION_TEXT,
  EMPTY_ANSWER_TEXT,
  UNREADABLE_ANSWER_TEXT,
  VERIFY_EMPTY_TEXT,
  VERIFY_UNREADABLE_TEXT,
];

const SCREEN_TEXTS: readonly string[] = [
  MISSED_REGION_TEXT,
  REGION_FAILED_TEXT,
  EXPLAIN_FAILED_TEXT,
  PICTURE_FAILED_TEXT,
  NEED_ANALYSIS_TEXT,
  NEED_ANALYSIS_TO_SKETCH_TEXT,
  VERIFY_FAILED_TEXT,
  PAGE_ANALYSIS_TEXT,
  ...DAILY_LIMIT_TEXTS,
];

const FAILURE_OPENINGS = ['The Alchemist could not', 'The Inquisitor could not', 'I cannot verify'];

/** Whether the answer shown for a picture subject is a real answer that can be verified or sketched. */
export function isVerifiableAnswer(answer: string | undefined | null): answer is string {
  if (typeof answer !== 'string') return false;
  const text = answer.trim();
  if (text === '') return false;
  if (FAILURE_OPENINGS.some((opening) => text.startsWith(opening))) return false;
  return !CLIENT_FAILURE_TEXTS.includes(text) && !SCREEN_TEXTS.includes(text);
}

/** Whether a sketch request came back with nothing to keep: no text, or the client's failure text. */
export function isFailedSketch(sketch: unknown): boolean {
  if (typeof sketch !== 'string' || sketch.trim() === '') return true;
  // The client's cleaning turns double quotes into single ones; the failure texts hold none.
  return CLIENT_FAILURE_TEXTS.includes(sketch.trim());
}
