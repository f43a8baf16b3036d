// Client of the back-end service's AI answers: the companions' prompts, the request to
// `/illuminate` with the signed-in user's token, and the in-character failure texts.
import { authClient } from '../shell/authClient';
import { buildSettings } from '../shell/buildSettings';
import { withinTime } from '../shell/withinTime';

export interface GroundingChunk {
  web?: { uri?: string; title?: string };
  [key: string]: unknown;
}

export interface GroundingMetadata {
  groundingChunks?: GroundingChunk[];
  [key: string]: unknown;
}

export interface VerifyResult {
  text: string;
  groundingMetadata: GroundingMetadata | null;
}

/** The message of the one error that leaves `callIlluminate`: the daily allowance is used up. */
export const RATE_LIMITED = 'RATE_LIMITED';

/** How long a request may take, answer body included, before it counts as a connection failure. */
export const AI_REQUEST_TIMEOUT_MS = 120_000;

export const SIGN_IN_TEXT = "Please sign in to use The Alchemist's features.";
export const UNAVAILABLE_TEXT = 'The Alchemist is currently unavailable. Please try again later.';
export const CONNECTION_TEXT = 'I cannot reach the Alchemist at this moment.';
export const UNCLEAR_PICTURE_TEXT = 'I cannot see the page clearly.';
export const VERIFY_SIGN_IN_TEXT = 'Please sign in to verify claims.';
export const VERIFY_UNAVAILABLE_TEXT = 'I cannot verify this right now.';
export const VERIFY_CONNECTION_TEXT = 'I cannot reach the verification service.';
/** A reply of the service that holds no answer text (none, or only white space). */
export const EMPTY_ANSWER_TEXT = 'The Alchemist answered with nothing. Please try again.';
/** A reply of the service that is not the JSON it answers with. */
export const UNREADABLE_ANSWER_TEXT = 'The Alchemist answered, but the answer could not be read. Please try again.';
export const VERIFY_EMPTY_TEXT = 'The verification service answered with nothing. Please try again.';
export const VERIFY_UNREADABLE_TEXT = 'The verification service answered, but the answer could not be read. Please try again.';

export function toPromptLanguage(language: string): string {
  if (language === 'عربي' || language === 'Arabic') return 'Saudi Arabic';
  if (language === 'Español') return 'Spanish';
  if (language === 'Français') return 'French';
  return language;
}

function illuminateUrl(): string {
  return `${buildSettings.backendBaseUrl.replace(/\/+$/, '')}/illuminate`;
}

/**
 * How long the session look-up may take. An expired session is refreshed first, and the auth
 * client keeps retrying while the auth service is away; past this the request fails as a
 * connection failure instead of waiting on.
 */
export const SESSION_LOOKUP_TIMEOUT_MS = 15_000;

/** What kind of failure an AI request met, for the texts the companions show. */
export type AiFailureKind = 'limit' | 'unavailable' | 'connection' | 'signIn' | 'empty' | 'unreadable';

/** The kind of failure a client failure text stands for, or null for an answer. */
export function aiFailureOfText(text: unknown): AiFailureKind | null {
  if (text === SIGN_IN_TEXT || text === VERIFY_SIGN_IN_TEXT) return 'signIn';
  if (text === UNAVAILABLE_TEXT || text === VERIFY_UNAVAILABLE_TEXT) return 'unavailable';
  if (text === CONNECTION_TEXT || text === VERIFY_CONNECTION_TEXT) return 'connection';
  if (text === EMPTY_ANSWER_TEXT || text === VERIFY_EMPTY_TEXT) return 'empty';
  if (text === UNREADABLE_ANSWER_TEXT || text === VERIFY_UNREADABLE_TEXT) return 'unreadable';
  return null;
}

/** Whether an error is the refusal for a used-up daily allowance. */
export function isRateLimited(error: unknown): boolean {
  return error instanceof Error && error.message === RATE_LIMITED;
}

/** The access token of the session as the auth client holds it now; a failed lookup throws. */
export async function currentAccessToken(): Promise<string | undefined> {
  const { data, error } = await withinTime(
    authClient.auth.getSession(),
    SESSION_LOOKUP_TIMEOUT_MS,
    `Session look-up: no answer within ${SESSION_LOOKUP_TIMEOUT_MS / 1000} s`,
  );
  if (error) throw error;
  const token = data.session?.access_token;
  return typeof token === 'string' && token !== '' ? token : undefined;
}

/**
 * POSTs a JSON body to `/illuminate` with the bearer token. `handle` reads the answer; the whole
 * exchange, body included, is aborted after AI_REQUEST_TIMEOUT_MS, so a service that never
 * answers ends as a network failure does.
 */
async function postIlluminate<T>(token: string, body: object, handle: (response: Response) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(`No answer within ${AI_REQUEST_TIMEOUT_MS / 1000} s`)), AI_REQUEST_TIMEOUT_MS);
  try {
    const response = await fetch(illuminateUrl(), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify(body),
      signal: controller.signal,
    });
    return await handle(response);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * A 2xx reply read as the service's JSON. The body is read in full first, so that a failure while
 * it arrives stays a connection failure; a body that then does not parse is `unreadable`, and a
 * reply without a `text` that holds more than white space is `empty`.
 */
async function readReply(response: Response): Promise<{ reply: unknown; text: string } | 'unreadable' | 'empty'> {
  const body = await response.text();
  let reply: unknown;
  try {
    reply = JSON.parse(body);
  } catch (error) {
    console.error('Unreadable answer:', error, body.slice(0, 200));
    return 'unreadable';
  }
  const text = typeof reply === 'object' && reply !== null ? (reply as { text?: unknown }).text : undefined;
  if (typeof text !== 'string' || text.trim() === '') {
    console.error('Empty answer:', body.slice(0, 200));
    return 'empty';
  }
  return { reply, text };
}

class RateLimitedError extends Error {
  constructor() {
    super(RATE_LIMITED);
  }
}

/**
 * One request to `/illuminate`. Resolves with the answer text or a failure text; rejects only
 * with RATE_LIMITED (status 429). A 2xx reply without answer text, or one that is not JSON, is a
 * failure of its own.
 */
export async function callIlluminate(prompt: string, context?: string, image?: string): Promise<string> {
  try {
    const token = await currentAccessToken();
    if (!token) return SIGN_IN_TEXT;
    const body: { prompt: string; context?: string; image?: string } = { prompt };
    if (context !== undefined) body.context = context;
    if (image !== undefined) body.image = image;
    return await postIlluminate(token, body, async (response) => {
      if (!response.ok) {
        const text = await response.text();
        console.error('Server Error:', text);
        if (response.status === 429) throw new RateLimitedError();
        return UNAVAILABLE_TEXT;
      }
      const read = await readReply(response);
      if (read === 'empty') return EMPTY_ANSWER_TEXT;
      if (read === 'unreadable') return UNREADABLE_ANSWER_TEXT;
      return read.text;
    });
  } catch (error) {
    if (error instanceof RateLimitedError) throw error;
    console.error('Connection Error:', error);
    return CONNECTION_TEXT;
  }
}

export async function blobUrlToBase64(url: string): Promise<string> {
  const blob = await (await fetch(url)).blob();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onloadend = () => {
      if (reader.error || typeof reader.result !== 'string') {
        reject(reader.error ?? new Error('The picture could not be read'));
        return;
      }
      const comma = reader.result.indexOf(',');
      resolve(comma >= 0 ? reader.result.slice(comma + 1) : '');
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

/** A prompt from its lines: it opens with a line break and ends with one and four spaces. */
function prompt(lines: string[]): string {
  return `\n${lines.join('\n')}\n    `;
}

function languageLine(language: string): string {
  return toPromptLanguage(language) === 'Saudi Arabic' ? '- بالعربي السعودي' : `- In ${toPromptLanguage(language)}`;
}

export function explanationPrompt(text: string, language = 'English', context?: string): string {
  const excerpt = context ? context.slice(0, 600) : '';
  return prompt([
    `Explain this content: "${text}"`,
    excerpt ? `Context: "${excerpt}"` : '',
    '',
    'Be thorough but COMPACT. Cover essentials, skip fluff.',
    '',
    'FORMAT:',
    '',
    '**Overview**',
    '2-3 sentences max. What is this and why does it matter?',
    '',
    '**Key Points**',
    '• **[Term]** — one-line explanation',
    '• **[Term]** — one-line explanation',
    '• **[Term]** — one-line explanation',
    '(max 5 points - pick the most important)',
    '',
    '**Bottom Line**',
    'One sentence takeaway.',
    '',
    'RULES:',
    '- COMPACT but complete',
    '- Every bullet = ONE line',
    '- No rambling',
    languageLine(language),
  ]);
}

export function pictureAnalysisPrompt(language = 'English'): string {
  return prompt([
    'Analyze this image. Be thorough but COMPACT.',
    '',
    'FORMAT:',
    '',
    '**Overview**',
    '2-3 sentences. What does this show and why is it important?',
    '',
    '**Key Elements**',
    '• **[Element]** — one-line explanation',
    '• **[Element]** — one-line explanation',
    '(max 5 points - pick the most important)',
    '',
    '**Bottom Line**',
    'One sentence insight.',
    '',
    'RULES:',
    '- COMPACT but complete',
    '- Every bullet = ONE line',
    '- Skip obvious stuff',
    languageLine(language),
  ]);
}

export function flowchartPrompt(text: string, language = 'English'): string {
  const name = toPromptLanguage(language);
  return prompt([
    'You are a visual teacher. Create a simple flowchart that makes this concept EASY to understand:',
    `"${text.slice(0, 1000)}"`,
    '',
    'Your goal: Take a complex idea and break it into 4-6 simple steps that anyone can follow.',
    '',
    'OUTPUT RULES (follow exactly):',
    '- Start with: graph TD',
    '- Use format: A[Label] --> B[Label]',
    '- Labels: 2-3 words only, simple language',
    '- NO quotes, parentheses, or special characters in labels',
    '- NO styling, subgraphs, or click events',
    '- Keep it LINEAR: one clear path from start to end',
    '',
    'THINK LIKE A TEACHER:',
    "- What's the main thing to understand?",
    '- What are the key steps?',
    '- How does it connect?',
    '',
    name === 'Saudi Arabic' ? 'Write labels in Arabic.' : `Write labels in ${name}.`,
    '',
    'Example of good output:',
    'graph TD',
    '    A[Start Here] --> B[First Step]',
    '    B --> C[Then This]',
    '    C --> D[Finally This]',
  ]);
}

export function verificationPrompt(claim: string, language = 'English'): string {
  const name = toPromptLanguage(language);
  return prompt([
    'Verify this claim using Google Search:',
    `"${claim.slice(0, 1500)}"`,
    '',
    'Format your response:',
    '',
    '**Key Facts**:',
    '• Fact 1 (one line)',
    '• Fact 2 (one line)',
    '• Fact 3 if needed',
    '',
    '**Summary**: 1-2 sentences explaining the finding.',
    '',
    '**Verdict**: TRUE / PARTIALLY TRUE / FALSE / UNVERIFIABLE',
    '',
    'Rules:',
    '- Be CONCISE - max 4-5 bullet points total',
    '- Cite sources using the grounding tool',
    name === 'Saudi Arabic' ? '- Respond in Arabic' : `- Respond in ${name}`,
    '- Focus on verifiable facts only',
  ]);
}

export async function explainText(text: string, language = 'English', context?: string): Promise<string> {
  return callIlluminate(explanationPrompt(text, language, context));
}

export async function analyzeImage(image: string, language = 'English'): Promise<string> {
  let base64 = '';
  if (image.startsWith('data:image')) {
    const comma = image.indexOf(',');
    base64 = comma >= 0 ? image.slice(comma + 1) : '';
  } else if (image.startsWith('blob:')) {
    try {
      base64 = await blobUrlToBase64(image);
    } catch (error) {
      console.error('Failed to convert blob to base64', error);
      return UNCLEAR_PICTURE_TEXT;
    }
  }
  if (!base64) return UNCLEAR_PICTURE_TEXT;
  return callIlluminate(pictureAnalysisPrompt(language), undefined, base64);
}

const DIAGRAM_START = /^[ \t]*(?:graph|flowchart)(?=[\s;]|$)/m;

/** The texts between fence pairs (three backticks, the opener maybe followed by "mermaid"). */
function fencedParts(answer: string): string[] {
  const parts: string[] = [];
  const fence = /```(?:mermaid|mmd)?/g;
  for (;;) {
    const open = fence.exec(answer);
    if (!open) break;
    const from = open.index + open[0].length;
    const close = answer.indexOf('```', from);
    parts.push(answer.slice(from, close === -1 ? undefined : close));
    if (close === -1) break;
    fence.lastIndex = close + 3;
  }
  return parts;
}

/**
 * Cleans a model's flowchart. A fenced answer keeps only what lies between its fences (the first
 * fenced part that holds a diagram, else the first one), so words before and after them go;
 * double quotes become single ones, and the diagram starts at the first line that opens with
 * "graph" or "flowchart" (words before it are dropped).
 */
export function cleanSketch(answer: string): string {
  const parts = fencedParts(answer);
  const inner = parts.length === 0 ? answer : (parts.find((part) => DIAGRAM_START.test(part)) ?? parts[0]);
  const text = inner.trim().replace(/"/g, "'");
  const start = DIAGRAM_START.exec(text);
  return start ? text.slice(start.index).trimStart() : text;
}

/**
 * The flowchart of a concept, cleaned. A failure text comes back cleaned in the sketch's place;
 * an answer with nothing in it (fences only) comes back as the empty-answer text.
 */
export async function sketchConcept(text: string, language = 'English'): Promise<string> {
  const sketch = cleanSketch(await callIlluminate(flowchartPrompt(text, language)));
  return sketch === '' ? EMPTY_ANSWER_TEXT : sketch;
}

function groundingOf(reply: unknown): GroundingMetadata | null {
  const metadata = typeof reply === 'object' && reply !== null ? (reply as { grounding_metadata?: unknown }).grounding_metadata : null;
  return typeof metadata === 'object' && metadata !== null && !Array.isArray(metadata) ? (metadata as GroundingMetadata) : null;
}

/** The Inquisitor's check of a claim; rejects only with RATE_LIMITED (status 429). */
export async function verifyClaim(text: string, language = 'English'): Promise<VerifyResult> {
  console.log('verifyClaim called with text:', `${text.slice(0, 50)}...`);
  const promptText = verificationPrompt(text, language);
  try {
    const token = await currentAccessToken();
    if (!token) {
      console.warn('verifyClaim: No session token found.');
      return { text: VERIFY_SIGN_IN_TEXT, groundingMetadata: null };
    }
    console.log('verifyClaim: Sending request to backend...');
    return await postIlluminate(token, { prompt: promptText, grounding: true }, async (response) => {
      if (!response.ok) {
        const body = await response.text();
        console.error('verifyClaim: Backend returned error status:', response.status, 'Body:', body);
        // The used-up allowance is the caller's to name, as for every other AI request.
        if (response.status === 429) throw new RateLimitedError();
        return { text: VERIFY_UNAVAILABLE_TEXT, groundingMetadata: null };
      }
      const read = await readReply(response);
      if (read === 'empty') return { text: VERIFY_EMPTY_TEXT, groundingMetadata: null };
      if (read === 'unreadable') return { text: VERIFY_UNREADABLE_TEXT, groundingMetadata: null };
      console.log('verifyClaim: Received response:', read.reply);
      return { text: read.text, groundingMetadata: groundingOf(read.reply) };
    });
  } catch (error) {
    if (error instanceof RateLimitedError) throw error;
    console.error('Verification Error:', error);
    return { text: VERIFY_CONNECTION_TEXT, groundingMetadata: null };
  }
}
