// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { archivistExtraction, promptLanguage, splitPages } from './ai-answers.mjs';
import { createTokenService } from './tokens.mjs';
import { ORIGIN, passwordGrant, startTestServices } from './testing.mjs';

let s;
let session;
beforeAll(async () => {
  s = await startTestServices();
});
afterAll(() => s.stop());
beforeEach(async () => {
  session = await passwordGrant(s.authUrl);
});
afterEach(() => s.reset());

function post(path, body, token = session.access_token) {
  return fetch(`${s.backendUrl}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
}
const illuminate = (body, token) => post('/illuminate', body, token);
const archivist = (body, token) => post('/archivist', body, token);
const switches = (ai) => s.control(s.backendUrl, { ai });

// A 1x1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const PROMPTS = {
  explanation: { prompt: '\nExplain this content: "The Treaty of Vell ended the salt war."\nContext: ""\n\n- In Spanish\n    ' },
  picture: { prompt: '\nAnalyze this image. Be thorough but COMPACT.\n- بالعربي السعودي\n    ', image: PNG },
  flowchart: {
    prompt:
      '\nYou are a visual teacher. Create a simple flowchart that makes this concept EASY to understand:\n' +
      '"Evaporation (heat) lifts "water" into clouds"\n\n- Start with: graph TD\nWrite labels in French.\n',
  },
  verification: { prompt: '\nVerify this claim using Google Search:\n"Salt was once money"\n- Respond in English\n', grounding: true },
  knowledgeGraph: {
    prompt: '\nCreate a HIERARCHICAL TREE from this text.\n\nTEXT:\n"""\nRivers carry sediment toward deltas.\n"""\n',
  },
  recap: {
    prompt:
      '\nGenerate a "Previously On..." recap for a reader resuming at page 40.\n\nKEY CHARACTERS:\n' +
      '• Mara: a smuggler\n\nRECENT EVENTS (newest first):\n• Page 39: Mara fled the docks\n\n4. Write in French\n',
  },
};
const ARCHIVIST = {
  prompt: '\nYou are The Archivist...\nCONTEXT: Processing page(s) 9.\n',
  page_text:
    '[PAGE 3]\nSuddenly the door opened. Alice met Bob at the Golden Inn. She wore the sword of House Varr.' +
    "\n\n---\n\n[PAGE 4]\nBob killed the guard near Ravenmoor. The prophecy warned of the Night's Watch.",
  book_title: 'Salt',
};

describe('AI routes', () => {
  test.each([
    ['no token', null],
    ['a malformed token', 'not-a-token'],
    ['a token signed with another secret', createTokenService('x'.repeat(48)).sign({ sub: 'u', role: 'authenticated', exp: 2e9 })],
  ])('answer 401 to %s', async (_, token) => {
    expect((await illuminate(PROMPTS.explanation, token)).status).toBe(401);
    expect((await archivist(ARCHIVIST, token)).status).toBe(401);
  });

  test('each kind of prompt gets an answer of the shape its reader parses', async () => {
    const answers = {};
    for (const [kind, body] of Object.entries(PROMPTS)) {
      const res = await illuminate(body);
      expect(res.status, kind).toBe(200);
      answers[kind] = await res.json();
    }
    const lines = (kind) => answers[kind].text.split('\n');
    for (const kind of ['explanation', 'picture']) {
      expect(lines(kind)).toContain('**Overview**');
      expect(lines(kind)).toContain('**Bottom Line**');
      expect(lines(kind).filter((l) => /^• \*\*[^*]+\*\* — /.test(l)).length).toBeGreaterThanOrEqual(2);
    }
    expect(answers.explanation.text).toContain('Spanish');
    expect(answers.picture.text).toContain('PNG picture of 70 bytes');
    expect(answers.picture.text).toContain('Saudi Arabic');

    const chart = lines('flowchart');
    expect(chart[0]).toBe('graph TD');
    for (const line of chart.slice(1)) expect(line).toMatch(/^ {4}[A-H](\[[\p{L}\p{N} ]+\])? --> [A-H]\[[\p{L}\p{N} ]+\]$/u);

    const chunks = answers.verification.grounding_metadata.groundingChunks;
    expect(chunks.length).toBeGreaterThan(1);
    for (const chunk of chunks) expect(chunk.web.uri).toMatch(/^https:\/\//);
    expect(answers.verification.text).toMatch(/^\*\*Verdict\*\*: /m);

    const graph = JSON.parse(answers.knowledgeGraph.text);
    expect(graph.nodes[0]).toMatchObject({ id: '1', label: 'Rivers', type: 'concept', importance: 10 });
    const ids = new Set(graph.nodes.map((n) => n.id));
    expect(graph.edges.length).toBeGreaterThanOrEqual(3);
    for (const e of graph.edges) {
      expect(ids.has(e.source) && ids.has(e.target)).toBe(true);
      expect(e.id).toBe(`e${e.source}_${e.target}`);
    }
    expect(answers.recap.text).toMatch(/page 40.*Mara.*Mara fled the docks.*French/s);

    // Deterministic: the same request gives the same answer.
    expect(await (await illuminate(PROMPTS.flowchart)).json()).toEqual(answers.flowchart);
  });

  test.each([
    ['a data-URL image', { ...PROMPTS.picture, image: `data:image/png;base64,${PNG}` }],
    ['an image with a line break', { ...PROMPTS.picture, image: `${PNG.slice(0, 20)}\n${PNG.slice(20)}` }],
    ['an empty image', { ...PROMPTS.picture, image: '' }],
    ['no prompt', { context: 'x' }],
    ['a grounding that is not a truth value', { ...PROMPTS.verification, grounding: 'yes' }],
  ])('refuse %s with 400', async (_, body) => {
    expect((await illuminate(body)).status).toBe(400);
  });

  test('the Archivist gets an extraction drawn from the page text', async () => {
    const res = await archivist(ARCHIVIST);
    expect(res.status).toBe(200);
    const extraction = JSON.parse((await res.json()).text);
    expect(extraction.newCharacters.map((c) => [c.name, c.foundOnPage])).toEqual([
      ['Alice', 3],
      ['Bob', 3],
    ]);
    expect(extraction.newCharacters[0].relationships).toEqual([{ targetName: 'Bob', type: 'acquaintance' }]);
    expect(extraction.newFactions.map((f) => [f.name, f.foundOnPage])).toEqual([
      ['House Varr', 3],
      ["Night's Watch", 4],
    ]);
    expect(extraction.newLocations.map((l) => [l.name, l.foundOnPage])).toEqual([
      ['Golden Inn', 3],
      ['Ravenmoor', 4],
    ]);
    expect(extraction.newEvents.map((e) => [e.importance, e.foundOnPage])).toEqual([
      ['minor', 3],
      ['major', 4],
    ]);
    expect(extraction.continuityNotes.map((n) => [n.type, n.foundOnPage])).toEqual([
      ['lore_item', 3],
      ['foreshadowing', 4],
    ]);
  });
});

describe('extraction rules', () => {
  test.each([
    ['markers in any letter case', '[Page 2]\nOne.\n[page 7] Two.', 1, [2, 7]],
    ['text without markers takes the prompt page', 'Only text.', 9, [9]],
    ['an empty stretch between markers is skipped', '[PAGE 1]\n\n---\n\n[PAGE 2] Words.', 5, [2]],
  ])('%s', (_, text, fallback, pages) => {
    expect(splitPages(text, fallback).map((p) => p.page)).toEqual(pages);
  });

  test('a sentence opener is a name unless it ends in "ly" or appears in lower case', () => {
    const names = archivistExtraction('Quietly Wren left. Later Wren slept. Guard duty fell upon Ivo. The guard slept.').newCharacters.map((c) => c.name);
    expect(names).toEqual(['Wren', 'Ivo']);
  });

  test.each([
    ['- In Spanish', 'Spanish'],
    ['- بالعربي السعودي', 'Saudi Arabic'],
    ['Write labels in Arabic.', 'Saudi Arabic'],
    ['7. All labels in French.', 'French'],
    ['nothing said', 'English'],
  ])('the prompt line %j asks for %s', (line, language) => {
    expect(promptLanguage(`\nprompt\n${line}\n    `)).toBe(language);
  });
});

describe('daily allowance', () => {
  test('is counted per user across both routes and answers 429 when spent', async () => {
    await switches({ dailyAllowance: 2 });
    expect((await illuminate(PROMPTS.explanation)).status).toBe(200);
    expect((await archivist(ARCHIVIST)).status).toBe(200);
    const spent = await illuminate(PROMPTS.explanation);
    expect(spent.status).toBe(429);
    expect(await spent.text()).toMatch(/allowance/i);
    expect((await archivist(ARCHIVIST)).status).toBe(429);

    await s.store.createUser('second@lectern.local', 'second-password');
    const other = await passwordGrant(s.authUrl, 'second@lectern.local', 'second-password');
    expect((await illuminate(PROMPTS.explanation, other.access_token)).status).toBe(200);
    // The control endpoint tells how many requests reached each route, refused ones included.
    expect((await (await switches({})).json()).aiRequests).toEqual({ illuminate: 3, archivist: 2 });

    await switches({ resetUsage: true });
    expect((await illuminate(PROMPTS.explanation)).status).toBe(200);
  });

  test('a refused request costs nothing', async () => {
    await switches({ dailyAllowance: 1 });
    expect((await illuminate({ prompt: '' })).status).toBe(400);
    expect((await illuminate(PROMPTS.explanation)).status).toBe(200);
  });

  test('the default is generous and comes from the settings', async () => {
    expect((await (await switches({})).json()).ai.dailyAllowance).toBe(200);
    const strict = await startTestServices({ aiDailyAllowance: 0 });
    try {
      const tokens = await passwordGrant(strict.authUrl);
      const res = await fetch(`${strict.backendUrl}/illuminate`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokens.access_token}` },
        body: JSON.stringify(PROMPTS.explanation),
      });
      expect(res.status).toBe(429);
    } finally {
      await strict.stop();
    }
  });
});

describe('test switches', () => {
  test.each([
    ['error500', async (res) => expect(res.status).toBe(500)],
    [
      'notJson',
      async (res) => {
        expect(res.status).toBe(200);
        await expect(res.json()).rejects.toThrow();
      },
    ],
    [
      'noText',
      async (res) => {
        expect(res.status).toBe(200);
        expect(await res.json()).not.toHaveProperty('text');
      },
    ],
  ])('%s applies to both routes', async (fault, check) => {
    await switches({ fault });
    await check(await illuminate(PROMPTS.explanation));
    await check(await archivist(ARCHIVIST));
  });

  test.each([
    ['explanation', /<img src=x onerror=.*<script>.*javascript:/s],
    ['flowchart', /^%%\{init:.*\n.*graph TD[\s\S]*<img src=x onerror=[\s\S]*^ {4}click A "javascript:/m],
    ['knowledgeGraph', /"label":"<script>/],
    ['verification', /onerror=/],
  ])('hostile answers for the %s prompt carry markup and script links', async (kind, pattern) => {
    await switches({ fault: 'hostile' });
    const answer = await (await illuminate(PROMPTS[kind])).json();
    expect(answer.text).toMatch(pattern);
    if (kind === 'knowledgeGraph') expect(JSON.parse(answer.text).nodes[0].id).toBe('1');
    if (kind === 'verification') {
      expect(answer.grounding_metadata.groundingChunks.map((c) => c.web?.uri)).toContain('javascript:window.__pwned=1');
    }
  });

  test('the size and shape switches answer the graph and flowchart prompts, and leave the others normal', async () => {
    await switches({ fault: 'huge', hugeSize: 1000 });
    const graph = JSON.parse((await (await illuminate(PROMPTS.knowledgeGraph)).json()).text);
    expect([graph.nodes.length, graph.edges.length, graph.edges[998].source, graph.edges[998].target]).toEqual([1000, 999, '500', '1000']);
    expect((await (await illuminate(PROMPTS.flowchart)).json()).text.split('\n')).toHaveLength(1000);
    expect((await (await illuminate(PROMPTS.explanation)).json()).text).toMatch(/^\*\*Overview\*\*/);
    await switches({ fault: 'prototypeIds' });
    expect(JSON.parse((await (await illuminate(PROMPTS.knowledgeGraph)).json()).text).nodes.map((n) => n.id)).toEqual([
      'root',
      '__proto__',
      'constructor',
      'toString',
      'hasOwnProperty',
    ]);
    await switches({ fault: 'fetching' });
    const sketch = (await (await illuminate(PROMPTS.flowchart)).json()).text;
    expect(sketch).toContain(`<img srcset=${s.backendUrl}/__probe/srcset.png>`);
    expect(sketch).toContain(`<video poster=${s.backendUrl}/__probe/poster.png>`);
    await fetch(`${s.backendUrl}/__probe/srcset.png`);
    expect((await (await switches({})).json()).probes).toEqual(['GET /__probe/srcset.png']);
    expect((await switches({ hugeSize: -1 })).status).toBe(400);
  });

  test('a hostile extraction keeps the extraction shape', async () => {
    await switches({ fault: 'hostile' });
    const extraction = JSON.parse((await (await archivist(ARCHIVIST)).json()).text);
    expect(extraction.newCharacters[0].name).toContain('<script>');
    expect(extraction.newCharacters[0].foundOnPage).toBe(9);
  });

  test('fenced answers put words before the fence and keep the answer inside it', async () => {
    await switches({ fault: 'fenced' });
    const chart = (await (await illuminate(PROMPTS.flowchart)).json()).text;
    expect(chart).toMatch(/^Here is what you asked for:\n```mermaid\ngraph TD\n[\s\S]*\n```\nI hope this helps\.$/);
    const graph = (await (await illuminate(PROMPTS.knowledgeGraph)).json()).text;
    expect(graph.startsWith('Here is what you asked for:\n```json\n{')).toBe(true);
  });

  test('a delay holds the answer back; routes limit where the switches apply', async () => {
    await switches({ delayMs: 400, fault: 'error500', routes: ['archivist'] });
    const started = Date.now();
    expect((await archivist(ARCHIVIST)).status).toBe(500);
    expect(Date.now() - started).toBeGreaterThanOrEqual(380);
    expect((await illuminate(PROMPTS.explanation)).status).toBe(200);
  });

  test.each([[{ fault: 'explode' }], [{ delayMs: -1 }], [{ delayMs: 1e9 }], [{ dailyAllowance: 1.5 }], [{ routes: ['upload'] }], [{ colour: 'red' }], ['on']])(
    'refuses the switch %j',
    async (ai) => {
      expect((await switches(ai)).status).toBe(400);
    },
  );

  test('switches cannot be set from a page, and reset clears them', async () => {
    const fromPage = await fetch(`${s.backendUrl}/__control`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: ORIGIN },
      body: JSON.stringify({ ai: { fault: 'error500' } }),
    });
    expect(fromPage.status).toBe(403);
    expect((await illuminate(PROMPTS.explanation)).status).toBe(200);
    await switches({ fault: 'error500', dailyAllowance: 0 });
    await s.reset();
    const fresh = await passwordGrant(s.authUrl);
    expect((await illuminate(PROMPTS.explanation, fresh.access_token)).status).toBe(200);
  });
});
