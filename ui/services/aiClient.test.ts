import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const getSession = vi.hoisted(() => vi.fn());
vi.mock('../shell/authClient', () => ({ authClient: { auth: { getSession } } }));

import {
  AI_REQUEST_TIMEOUT_MS,
  SESSION_LOOKUP_TIMEOUT_MS,
  aiFailureOfText,
  analyzeImage,
  callIlluminate,
  cleanSketch,
  explainText,
  sketchConcept,
  toPromptLanguage,
  verifyClaim,
} from './aiClient';
import { buildSettings } from '../shell/buildSettings';

const fetchMock = vi.fn<typeof fetch>();
const signedIn = (token = 'tok-1') => ({ data: { session: { access_token: token } }, error: null });

beforeEach(() => {
  fetchMock.mockReset();
  getSession.mockReset();
  getSession.mockResolvedValue(signedIn());
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const answer = (text: string) => fetchMock.mockImplementation(async () => json({ text }));

/** The JSON body of the n-th request. */
function sent(n = 0): Record<string, unknown> {
  return JSON.parse(String(fetchMock.mock.calls[n][1]?.body));
}

const PNG_DATA_URL = 'data:image/png;base64,iVBORw0KGgo=';

// ---- Golden prompts, written out once in English; the language table changes only its lines.

const EXPLANATION = (text: string, contextLine: string, languageLine: string) =>
  `
Explain this content: "${text}"
${contextLine}

Be thorough but COMPACT. Cover essentials, skip fluff.

FORMAT:

**Overview**
2-3 sentences max. What is this and why does it matter?

**Key Points**
• **[Term]** — one-line explanation
• **[Term]** — one-line explanation
• **[Term]** — one-line explanation
(max 5 points - pick the most important)

**Bottom Line**
One sentence takeaway.

RULES:
- COMPACT but complete
- Every bullet = ONE line
- No rambling
${languageLine}
    `;

const ANALYSIS = (languageLine: string) =>
  `
Analyze this image. Be thorough but COMPACT.

FORMAT:

**Overview**
2-3 sentences. What does this show and why is it important?

**Key Elements**
• **[Element]** — one-line explanation
• **[Element]** — one-line explanation
(max 5 points - pick the most important)

**Bottom Line**
One sentence insight.

RULES:
- COMPACT but complete
- Every bullet = ONE line
- Skip obvious stuff
${languageLine}
    `;

const FLOWCHART = (concept: string, labelsLine: string) =>
  `
You are a visual teacher. Create a simple flowchart that makes this concept EASY to understand:
"${concept}"

Your goal: Take a complex idea and break it into 4-6 simple steps that anyone can follow.

OUTPUT RULES (follow exactly):
- Start with: graph TD
- Use format: A[Label] --> B[Label]
- Labels: 2-3 words only, simple language
- NO quotes, parentheses, or special characters in labels
- NO styling, subgraphs, or click events
- Keep it LINEAR: one clear path from start to end

THINK LIKE A TEACHER:
- What's the main thing to understand?
- What are the key steps?
- How does it connect?

${labelsLine}

Example of good output:
graph TD
    A[Start Here] --> B[First Step]
    B --> C[Then This]
    C --> D[Finally This]
    `;

const VERIFICATION = (claim: string, respondLine: string) =>
  `
Verify this claim using Google Search:
"${claim}"

Format your response:

**Key Facts**:
• Fact 1 (one line)
• Fact 2 (one line)
• Fact 3 if needed

**Summary**: 1-2 sentences explaining the finding.

**Verdict**: TRUE / PARTIALLY TRUE / FALSE / UNVERIFIABLE

Rules:
- Be CONCISE - max 4-5 bullet points total
- Cite sources using the grounding tool
${respondLine}
- Focus on verifiable facts only
    `;

// language value, prompt name, explanation/analysis line, flowchart line, verification line
const LANGUAGES: [string, string, string, string, string][] = [
  ['English', 'English', '- In English', 'Write labels in English.', '- Respond in English'],
  ['Español', 'Spanish', '- In Spanish', 'Write labels in Spanish.', '- Respond in Spanish'],
  ['Français', 'French', '- In French', 'Write labels in French.', '- Respond in French'],
  ['عربي', 'Saudi Arabic', '- بالعربي السعودي', 'Write labels in Arabic.', '- Respond in Arabic'],
  ['Arabic', 'Saudi Arabic', '- بالعربي السعودي', 'Write labels in Arabic.', '- Respond in Arabic'],
  ['Saudi Arabic', 'Saudi Arabic', '- بالعربي السعودي', 'Write labels in Arabic.', '- Respond in Arabic'],
  ['Klingon', 'Klingon', '- In Klingon', 'Write labels in Klingon.', '- Respond in Klingon'],
];

describe('prompts', () => {
  it.each(LANGUAGES)('in %s', async (language, name, inLine, labelsLine, respondLine) => {
    expect(toPromptLanguage(language)).toBe(name);
    answer('graph TD');

    await explainText('Salt "was" money', language, 'The page.');
    expect(sent(0)).toEqual({ prompt: EXPLANATION('Salt "was" money', 'Context: "The page."', inLine) });
    await analyzeImage(PNG_DATA_URL, language);
    expect(sent(1)).toEqual({ prompt: ANALYSIS(inLine), image: 'iVBORw0KGgo=' });
    await sketchConcept('Evaporation', language);
    expect(sent(2)).toEqual({ prompt: FLOWCHART('Evaporation', labelsLine) });
    await verifyClaim('Salt was money', language);
    expect(sent(3)).toEqual({ prompt: VERIFICATION('Salt was money', respondLine), grounding: true });
  });

  it('default to English', async () => {
    answer('graph TD');
    await explainText('x');
    await analyzeImage(PNG_DATA_URL);
    await sketchConcept('y');
    await verifyClaim('z');
    expect(sent(0).prompt).toBe(EXPLANATION('x', '', '- In English'));
    expect(sent(1).prompt).toBe(ANALYSIS('- In English'));
    expect(sent(2).prompt).toBe(FLOWCHART('y', 'Write labels in English.'));
    expect(sent(3).prompt).toBe(VERIFICATION('z', '- Respond in English'));
  });

  it('cut context, concept and claim by UTF-16 units; the selection goes whole', async () => {
    answer('graph TD');
    const emoji = '😀'; // two UTF-16 units
    const selection = 'S'.repeat(5000);
    await explainText(selection, 'English', `${emoji.repeat(300)}TAIL`);
    expect(sent(0).prompt).toBe(EXPLANATION(selection, `Context: "${emoji.repeat(300)}"`, '- In English'));
    await sketchConcept(`${'c'.repeat(1000)}DROPPED`);
    expect(sent(1).prompt).toBe(FLOWCHART('c'.repeat(1000), 'Write labels in English.'));
    const claim = `${'abcd'.repeat(375)}${'x'.repeat(500)}`; // 2,000 units
    await verifyClaim(claim);
    expect(sent(2).prompt).toBe(VERIFICATION('abcd'.repeat(375), '- Respond in English'));
    expect(console.log).toHaveBeenCalledWith('verifyClaim called with text:', `${claim.slice(0, 50)}...`);
  });

  it.each([
    ['absent', undefined],
    ['empty', ''],
  ])('leave the context line empty when the context is %s', async (_, context) => {
    answer('ok');
    await explainText('x', 'English', context);
    expect(sent().prompt).toBe(EXPLANATION('x', '', '- In English'));
  });
});

describe('the request', () => {
  it('posts to /illuminate with the token read just before each request, leaving out absent members', async () => {
    answer('An answer');
    getSession.mockResolvedValueOnce(signedIn('first')).mockResolvedValueOnce(signedIn('second'));
    await expect(callIlluminate('P')).resolves.toBe('An answer');
    await expect(callIlluminate('P', 'C', 'QUJD')).resolves.toBe('An answer');
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${buildSettings.backendBaseUrl}/illuminate`);
    expect(init?.method).toBe('POST');
    expect(init?.headers).toEqual({ 'Content-Type': 'application/json', Authorization: 'Bearer first' });
    expect(init?.body).toBe('{"prompt":"P"}');
    expect(fetchMock.mock.calls[1][1]?.headers).toMatchObject({ Authorization: 'Bearer second' });
    expect(fetchMock.mock.calls[1][1]?.body).toBe('{"prompt":"P","context":"C","image":"QUJD"}');
    expect(getSession).toHaveBeenCalledTimes(2);
  });

  it('ignores reply members other than text and grounding_metadata', async () => {
    const grounding = { groundingChunks: [{ web: { uri: 'https://a.example', title: '' } }], other: 1 };
    fetchMock.mockImplementation(async () => json({ text: 'Checked', grounding_metadata: grounding, extra: true }));
    await expect(callIlluminate('p')).resolves.toBe('Checked');
    await expect(verifyClaim('c')).resolves.toEqual({ text: 'Checked', groundingMetadata: grounding });
    expect(console.log).toHaveBeenCalledWith('verifyClaim: Received response:', expect.objectContaining({ extra: true }));
  });

  it.each([
    ['without text', {}],
    ['with a text that is not text', { text: { html: '<b>' } }],
    ['with only white space as its text', { text: ' \n\t ' }],
    ['that is null', null],
    ['that is a bare text', 'an answer outside its object'],
  ])('a 2xx reply %s is a failure of its own in every action', async (_, body) => {
    fetchMock.mockImplementation(async () => json(body));
    const EMPTY = 'The Alchemist answered with nothing. Please try again.';
    await expect(callIlluminate('p')).resolves.toBe(EMPTY);
    await expect(explainText('p')).resolves.toBe(EMPTY);
    await expect(analyzeImage(PNG_DATA_URL)).resolves.toBe(EMPTY);
    await expect(sketchConcept('p')).resolves.toBe(EMPTY);
    await expect(verifyClaim('p')).resolves.toEqual({ text: 'The verification service answered with nothing. Please try again.', groundingMetadata: null });
    expect(aiFailureOfText(EMPTY)).toBe('empty');
  });

  it('a body that breaks off while it arrives is a connection failure, not an unreadable answer', async () => {
    const broken = () =>
      new Response(
        new ReadableStream({
          start(controller) {
            controller.enqueue(new TextEncoder().encode('{"text":"par'));
            controller.error(new TypeError('connection reset'));
          },
        }),
        { status: 200 },
      );
    fetchMock.mockImplementation(async () => broken());
    await expect(callIlluminate('p')).resolves.toBe('I cannot reach the Alchemist at this moment.');
    await expect(verifyClaim('p')).resolves.toEqual({ text: 'I cannot reach the verification service.', groundingMetadata: null });
  });
});

describe('failure table', () => {
  const SIGN_IN = "Please sign in to use The Alchemist's features.";
  const UNAVAILABLE = 'The Alchemist is currently unavailable. Please try again later.';
  const CONNECTION = 'I cannot reach the Alchemist at this moment.';
  const UNREADABLE = 'The Alchemist answered, but the answer could not be read. Please try again.';

  type Setup = () => void;
  const noSession: Setup = () => getSession.mockResolvedValue({ data: { session: null }, error: null });
  const noToken: Setup = () => getSession.mockResolvedValue({ data: { session: { access_token: '' } }, error: null });
  const lookupRejects: Setup = () => getSession.mockRejectedValue(new Error('storage broken'));
  const lookupErrs: Setup = () => getSession.mockResolvedValue({ data: { session: null }, error: new Error('refresh failed') });
  const status =
    (code: number): Setup =>
    () =>
      fetchMock.mockImplementation(async () => new Response('body text', { status: code }));
  const network: Setup = () => fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
  const notJson: Setup = () => fetchMock.mockImplementation(async () => new Response('<html>', { status: 200 }));

  // situation, setup, Alchemist result (text or RATE_LIMITED), Inquisitor text, console line
  const ROWS: [string, Setup, string, string, [string, ...unknown[]] | null][] = [
    ['no session', noSession, SIGN_IN, 'Please sign in to verify claims.', null],
    ['no access token', noToken, SIGN_IN, 'Please sign in to verify claims.', null],
    ['status 429', status(429), 'RATE_LIMITED', 'RATE_LIMITED', ['Server Error:', 'body text']],
    ['status 500', status(500), UNAVAILABLE, 'I cannot verify this right now.', ['Server Error:', 'body text']],
    ['status 404', status(404), UNAVAILABLE, 'I cannot verify this right now.', ['Server Error:', 'body text']],
    ['a network failure', network, CONNECTION, 'I cannot reach the verification service.', ['Connection Error:', expect.any(TypeError)]],
    [
      'a reply that is not JSON',
      notJson,
      UNREADABLE,
      'The verification service answered, but the answer could not be read. Please try again.',
      ['Unreadable answer:', expect.any(SyntaxError), '<html>'],
    ],
    ['a session lookup that rejects', lookupRejects, CONNECTION, 'I cannot reach the verification service.', ['Connection Error:', expect.any(Error)]],
    ['a session lookup that reports an error', lookupErrs, CONNECTION, 'I cannot reach the verification service.', ['Connection Error:', expect.any(Error)]],
  ];

  it.each(ROWS)('%s', async (_, setup, alchemist, inquisitor, line) => {
    setup();
    const calls: [string, () => Promise<string>][] = [
      ['callIlluminate', () => callIlluminate('p')],
      ['explainText', () => explainText('p')],
      ['analyzeImage', () => analyzeImage(PNG_DATA_URL)],
      ['sketchConcept', () => sketchConcept('p')],
    ];
    for (const [name, call] of calls) {
      if (alchemist === 'RATE_LIMITED') await expect(call(), name).rejects.toThrow(/^RATE_LIMITED$/);
      else await expect(call(), name).resolves.toBe(alchemist);
    }
    if (line) expect(console.error).toHaveBeenCalledWith(...line);
    else expect(fetchMock).not.toHaveBeenCalled();

    if (inquisitor === 'RATE_LIMITED') await expect(verifyClaim('p')).rejects.toThrow(/^RATE_LIMITED$/);
    else await expect(verifyClaim('p')).resolves.toEqual({ text: inquisitor, groundingMetadata: null });
  });

  it('a session look-up that never settles (the auth service away while a session is refreshed) ends as a connection failure', async () => {
    vi.useFakeTimers();
    try {
      getSession.mockReturnValue(new Promise(() => undefined));
      const alchemist = callIlluminate('p');
      const inquisitor = verifyClaim('p');
      await vi.advanceTimersByTimeAsync(SESSION_LOOKUP_TIMEOUT_MS);
      await expect(alchemist).resolves.toBe(CONNECTION);
      await expect(inquisitor).resolves.toEqual({ text: 'I cannot reach the verification service.', groundingMetadata: null });
      expect(fetchMock).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it('verifyClaim writes its own console lines', async () => {
    noSession();
    await verifyClaim('c');
    expect(console.warn).toHaveBeenCalledWith('verifyClaim: No session token found.');
    getSession.mockResolvedValue(signedIn());
    status(503)();
    await verifyClaim('c');
    expect(console.log).toHaveBeenCalledWith('verifyClaim: Sending request to backend...');
    expect(console.error).toHaveBeenCalledWith('verifyClaim: Backend returned error status:', 503, 'Body:', 'body text');
    network();
    await verifyClaim('c');
    expect(console.error).toHaveBeenCalledWith('Verification Error:', expect.any(TypeError));
  });

  it.each([
    ['a data URL with nothing after its comma', 'data:image/png;base64,'],
    ['a data URL without a comma', 'data:image/png'],
    ['an address that is neither a data nor an object URL', 'https://example.org/page.png'],
    ['an empty text', ''],
  ])('a picture given as %s sends nothing', async (_, image) => {
    await expect(analyzeImage(image)).resolves.toBe('I cannot see the page clearly.');
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('an object URL is read and sent as its base64; one that cannot be read is reported', async () => {
    const blob = new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' });
    // The page's own Blob, as the engine's fetch of an object URL gives it.
    fetchMock.mockImplementation(async (input) => (String(input).startsWith('blob:') ? ({ blob: async () => blob } as Response) : json({ text: 'A picture' })));
    await expect(analyzeImage('blob:app://lectern/1')).resolves.toBe('A picture');
    expect(sent(1)).toEqual({ prompt: ANALYSIS('- In English'), image: 'AQID' });

    fetchMock.mockReset();
    fetchMock.mockRejectedValue(new TypeError('revoked'));
    await expect(analyzeImage('blob:app://lectern/2')).resolves.toBe('I cannot see the page clearly.');
    expect(console.error).toHaveBeenCalledWith('Failed to convert blob to base64', expect.any(TypeError));
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });
});

describe('sketch cleaning', () => {
  it.each([
    ['a fenced answer with double quotes', '```mermaid\ngraph TD\n  A["Start"] --> B["End"]\n```', "graph TD\n  A['Start'] --> B['End']"],
    ['words before the diagram', 'Here is your chart:\n\ngraph TD\n  A --> B', 'graph TD\n  A --> B'],
    ['a sentence that holds the word graph', 'This graphic shows a graph of it:\ngraph LR\n  A --> B', 'graph LR\n  A --> B'],
    ['a flowchart keyword', 'Sure!\n```mermaid\nflowchart TD\n  A --> B\n```', 'flowchart TD\n  A --> B'],
    ['words, then an indented diagram', 'Result:\n   graph TD;\n  A-->B', 'graph TD;\n  A-->B'],
    ['a diagram that starts at once', 'graph TD\n  A --> B', 'graph TD\n  A --> B'],
    ['no diagram at all', '  ```The Alchemist is "away"```  ', "The Alchemist is 'away'"],
    ['a bare fence', '```\ngraph TD\nA-->B\n```', 'graph TD\nA-->B'],
    ['a sentence after the fence', 'Here:\n```mermaid\ngraph TD\n  A --> B\n```\nThis shows how A leads to B.', 'graph TD\n  A --> B'],
    ['a fence never closed', '```mermaid\ngraph TD\n  A --> B\n', 'graph TD\n  A --> B'],
    ['a fenced note before the fenced diagram', '```\nnote\n```\nthen\n```mermaid\ngraph LR\n  A --> B\n```\nbye', 'graph LR\n  A --> B'],
  ])('%s', (_, input, output) => {
    expect(cleanSketch(input)).toBe(output);
  });

  it('is applied to the answer and to failure texts alike', async () => {
    answer('Sketch:\n```mermaid\ngraph TD\n  A["x"] --> B\n```');
    await expect(sketchConcept('c')).resolves.toBe("graph TD\n  A['x'] --> B");
    fetchMock.mockResolvedValue(new Response('', { status: 503 }));
    await expect(sketchConcept('c')).resolves.toBe('The Alchemist is currently unavailable. Please try again later.');
  });
});

describe('a service that never answers', () => {
  /** A fetch that settles only when its signal aborts. */
  const hang: typeof fetch = (_input, init) =>
    new Promise((_resolve, reject) => {
      init?.signal?.addEventListener('abort', () => reject(init.signal?.reason));
    });

  it.each([
    ['callIlluminate', () => callIlluminate('p'), 'I cannot reach the Alchemist at this moment.', 'Connection Error:'],
    ['sketchConcept', () => sketchConcept('p'), 'I cannot reach the Alchemist at this moment.', 'Connection Error:'],
    ['verifyClaim', async () => (await verifyClaim('p')).text, 'I cannot reach the verification service.', 'Verification Error:'],
  ])('ends %s after 120 s as a connection failure', async (_, call, text, line) => {
    vi.useFakeTimers();
    fetchMock.mockImplementation(hang);
    let settled: string | undefined;
    void call().then((value) => {
      settled = value;
    });
    await vi.advanceTimersByTimeAsync(AI_REQUEST_TIMEOUT_MS - 1);
    expect(settled).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(text);
    expect(AI_REQUEST_TIMEOUT_MS).toBe(120_000);
    expect(console.error).toHaveBeenCalledWith(line, expect.objectContaining({ message: 'No answer within 120 s' }));
  });

  it('leaves no timer behind after an answer', async () => {
    vi.useFakeTimers();
    answer('quick');
    await callIlluminate('p');
    await verifyClaim('p');
    expect(vi.getTimerCount()).toBe(0);
  });
});
