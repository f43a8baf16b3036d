// Deterministic answers of the back-end stand-in's AI routes. Nothing here calls a model: each
// answer is built from the request alone, so the same request always gets the same answer, in
// the shapes the front end parses (light markup, a "graph TD" flowchart, JSON objects as text).

/** The kinds of `/illuminate` prompt, told apart by the request and the prompt's wording. */
export function promptKind({ prompt, image, grounding }) {
  if (grounding === true) return 'verification';
  if (typeof image === 'string') return 'picture';
  if (/Create a simple flowchart/i.test(prompt) || /^\s*-\s*Start with: graph TD/m.test(prompt)) return 'flowchart';
  if (/HIERARCHICAL TREE/.test(prompt)) return 'knowledgeGraph';
  if (/"Previously On\.\.\."/.test(prompt)) return 'recap';
  return 'explanation';
}

/** The language a prompt asks for, from its instruction lines; "English" when none is found. */
export function promptLanguage(prompt) {
  if (/بالعربي السعودي|\bin Arabic\b/.test(prompt)) return 'Saudi Arabic';
  const match =
    /^- In (.+?)\s*$/m.exec(prompt) ??
    /^- Respond in (.+?)\s*$/m.exec(prompt) ??
    /^Write labels in (.+?)\.\s*$/m.exec(prompt) ??
    /^7\. All labels in (.+?)\.\s*$/m.exec(prompt) ??
    /^4\. Write in (.+?)\s*$/m.exec(prompt) ??
    /^- Ensure all descriptions\/summaries are in (.+?)\.\s*$/m.exec(prompt);
  return match ? match[1] : 'English';
}

/** Standard base64 with padding, nothing else (no data-URL prefix, no line breaks). */
export function isStandardBase64(text) {
  return typeof text === 'string' && text.length > 0 && text.length % 4 === 0 && /^[A-Za-z0-9+/]+={0,2}$/.test(text);
}

/** The quoted text of a prompt line `Label: "..."`, or of the first line that is a quotation. */
function quoted(prompt, label) {
  if (label) {
    const line = prompt.split('\n').find((l) => l.startsWith(`${label} "`));
    if (line) return line.slice(label.length + 2).replace(/"$/, '');
  }
  const line = prompt.split('\n').find((l) => l.length > 1 && l.startsWith('"') && l.endsWith('"') && l !== '"""');
  return line ? line.slice(1, -1) : '';
}

/** The text between the prompt's two `"""` lines (the knowledge-graph prompt's page text). */
function tripleQuoted(prompt) {
  const lines = prompt.split('\n');
  const start = lines.indexOf('"""');
  const end = lines.indexOf('"""', start + 1);
  return start >= 0 && end > start ? lines.slice(start + 1, end).join('\n') : '';
}

/** Text that cannot break the light markup or a diagram: no asterisks, brackets or line breaks. */
function plain(text, max = 80) {
  const flat = String(text)
    .replace(/[*_`[\]{}()<>"|#%;:\\]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  return flat.length > max ? `${flat.slice(0, max - 1).trimEnd()}…` : flat;
}

const STOP_WORDS = new Set(
  (
    'a an and are as at be but by for from had has have he her his i if in into is it its me my no not of on or ' +
    'our she so that the their them then there these they this those to was we were what when where which who ' +
    'why will with you your yet after before all also any because been being both can could did do does each few ' +
    'more most much must now only other over same should some such than too under until up very while would'
  ).split(' '),
);

/** The text's most telling words, in order of first appearance: longer words that are not stop words. */
export function keyTerms(text, count) {
  const seen = new Map();
  for (const word of String(text).match(/[\p{L}\p{N}][\p{L}\p{N}'’-]*/gu) ?? []) {
    const key = word.toLowerCase();
    if (STOP_WORDS.has(key) || [...word].length < 3) continue;
    if (!seen.has(key)) seen.set(key, word);
  }
  return [...seen.values()].slice(0, count);
}

function explanation(prompt, language) {
  const subject = quoted(prompt, 'Explain this content:');
  const terms = keyTerms(subject, 3);
  while (terms.length < 3) terms.push(['Subject', 'Context', 'Meaning'][terms.length]);
  return [
    '**Overview**',
    `The passage "${plain(subject, 60)}" is about **${plain(terms[0], 30)}**. It matters because it sets up what follows.`,
    '',
    '**Key Points**',
    ...terms.map((t, i) => `• **${plain(t, 30)}** — point ${i + 1} of the passage, in one line.`),
    '',
    '**Bottom Line**',
    `Read it as a statement about ${plain(terms[0], 30)} (answered in ${language}).`,
  ].join('\n');
}

const IMAGE_KINDS = [
  ['PNG', [0x89, 0x50, 0x4e, 0x47]],
  ['JPEG', [0xff, 0xd8, 0xff]],
  ['GIF', [0x47, 0x49, 0x46, 0x38]],
  ['WebP', [0x52, 0x49, 0x46, 0x46]],
];

function picture(image, language) {
  const bytes = Buffer.from(image, 'base64');
  const kind = IMAGE_KINDS.find(([, magic]) => magic.every((b, i) => bytes[i] === b))?.[0] ?? 'unrecognised';
  return [
    '**Overview**',
    `This is a ${kind} picture of ${bytes.length} bytes. It shows one region of the page.`,
    '',
    '**Key Elements**',
    `• **Format** — ${kind} data, ${bytes.length} bytes.`,
    '• **Region** — the part of the page that was sent.',
    '',
    '**Bottom Line**',
    `A picture worth a second look (answered in ${language}).`,
  ].join('\n');
}

/** Label text safe for a flowchart node: letters, digits and spaces only, two or three words. */
function nodeLabel(text) {
  const words = String(text)
    .replace(/[^\p{L}\p{N}\s]/gu, ' ')
    .split(/\s+/)
    .filter(Boolean);
  return words.slice(0, 3).join(' ') || 'Step';
}

function flowchart(prompt) {
  const concept = quoted(prompt);
  const terms = keyTerms(concept, 3);
  const labels = ['Start Here', ...terms.map(nodeLabel), 'Finally This'];
  while (labels.length < 4) labels.splice(labels.length - 1, 0, ['First Step', 'Then This'][labels.length - 2]);
  const ids = 'ABCDEFGH';
  const lines = ['graph TD', `    A[${labels[0]}] --> B[${labels[1]}]`];
  for (let i = 2; i < labels.length; i += 1) lines.push(`    ${ids[i - 1]} --> ${ids[i]}[${labels[i]}]`);
  return lines.join('\n');
}

function verification(prompt, language) {
  const claim = quoted(prompt);
  const terms = keyTerms(claim, 2);
  const topic = plain(terms.join(' ') || 'the claim', 40);
  return {
    text: [
      '**Key Facts**:',
      `• Sources discuss ${topic} directly.`,
      '• The wording of the claim matches one source.',
      '',
      `**Summary**: The claim "${plain(claim, 60)}" is partly supported by the sources found.`,
      '',
      '**Verdict**: PARTIALLY TRUE',
      '',
      `(answered in ${language})`,
    ].join('\n'),
    grounding_metadata: {
      webSearchQueries: [plain(claim, 60)],
      groundingChunks: [
        { web: { uri: `https://sources.example.org/search?q=${encodeURIComponent(topic)}`, title: `About ${topic}` } },
        { web: { uri: 'https://reference.example.com/entry/1', title: 'Reference entry' } },
        { web: { uri: 'https://archive.example.net/page', title: '' } },
      ],
    },
  };
}

function knowledgeGraph(prompt) {
  const terms = keyTerms(tripleQuoted(prompt), 6).map((t) => plain(t, 30));
  const fill = ['Main Topic', 'First Idea', 'Second Idea', 'Third Idea', 'Detail', 'Example'];
  for (let i = terms.length; i < 4; i += 1) terms.push(fill[i]);
  const nodes = terms.map((label, i) => ({ id: String(i + 1), label, type: 'concept', importance: i === 0 ? 10 : i < 4 ? 7 : 5 }));
  // Root with up to three children; further nodes hang below the first child.
  const verbs = ['has', 'uses', 'includes', 'enables', 'creates'];
  const edges = nodes.slice(1).map((node, i) => {
    const source = i < 3 ? '1' : '2';
    return { id: `e${source}_${node.id}`, source, target: node.id, label: verbs[i % verbs.length] };
  });
  return JSON.stringify({ nodes, edges }, null, 2);
}

function recap(prompt, language) {
  const page = /resuming at page (\S+?)\.?$/m.exec(prompt)?.[1] ?? '?';
  const names = [...prompt.matchAll(/^• ([^:\n]+):/gm)].map((m) => plain(m[1], 40)).filter((n) => !/^Page \d/.test(n));
  const events = [...prompt.matchAll(/^• Page (\S+): (.*)$/gm)].map((m) => plain(m[2], 80));
  const who = names.length ? names.slice(0, 3).join(', ') : 'our heroes';
  return [
    `Previously, up to page ${page}: ${who} pressed on.`,
    events.length ? `Most recently: ${events[0]}.` : 'Little has happened yet.',
    `The story picks up where you left off (written in ${language}).`,
  ].join(' ');
}

/** The normal answer of an `/illuminate` request: `{text}` plus, for a verification, its sources. */
export function illuminateAnswer(body) {
  const language = promptLanguage(body.prompt);
  switch (promptKind(body)) {
    case 'verification':
      return verification(body.prompt, language);
    case 'picture':
      return { text: picture(body.image, language) };
    case 'flowchart':
      return { text: flowchart(body.prompt) };
    case 'knowledgeGraph':
      return { text: knowledgeGraph(body.prompt) };
    case 'recap':
      return { text: recap(body.prompt, language) };
    default:
      return { text: explanation(body.prompt, language) };
  }
}

// ---- The Archivist's extraction -------------------------------------------------------------

const NAME_STOPS = new Set(
  (
    'The A An And But Or So Then When While After Before He She It They We I You His Her Its Their Our My Your ' +
    'This That These Those There Here What Where Who Why How If Yet Not No Yes Now Once At In On Of To From By ' +
    'With For As Chapter Page Part Book Mr Mrs Ms Dr Meanwhile Later Still Even Just Soon Perhaps Maybe ' +
    'Every Many Some One Two Nothing Everyone Someone Nobody Everything Something'
  ).split(' '),
);
const FACTION_HEADS = new Set(['House', 'Order', 'Guild', 'Clan', 'Council', 'Brotherhood', 'Company', 'Legion']);
const FACTION_TAILS = new Set(['Guild', 'Order', 'Watch', 'Council', 'Company', 'Brotherhood', 'Legion', 'Army', 'Guard']);
const PLACE_TAILS = new Set([
  'City',
  'Keep',
  'Castle',
  'Tower',
  'Hall',
  'Street',
  'Inn',
  'Forest',
  'River',
  'Harbor',
  'Harbour',
  'Bridge',
  'Gate',
  'Market',
  'Mountains',
  'Valley',
  'Library',
  'Abbey',
  'Square',
]);
const PLACE_PREPOSITIONS = new Set(['in', 'at', 'to', 'from', 'into', 'near', 'toward', 'towards', 'reached']);
const MAJOR_WORDS = /\b(kill(?:ed|s)?|died|dies|death|battle|war|betray(?:ed|s)?|murder(?:ed)?|destroy(?:ed)?|crown(?:ed)?)\b/i;
const LORE_ITEMS = /\b(sword|ring|amulet|key|map|crown|book|letter|coin|dagger|scroll)\b/i;
const FORESHADOWING = /\b(prophecy|foretold|omen|someday|would never|warned)\b/i;

/** Splits the batch text into pages at "[PAGE n]" markers (any letter case); text before any marker is `fallbackPage`. */
export function splitPages(text, fallbackPage) {
  const pages = [];
  const marker = /\[\s*page\s+(\d+)\s*\]/gi;
  let last = 0;
  let page = fallbackPage;
  for (const match of text.matchAll(marker)) {
    if (match.index > last) pages.push({ page, text: text.slice(last, match.index) });
    page = Number(match[1]);
    last = match.index + match[0].length;
  }
  pages.push({ page, text: text.slice(last) });
  return pages.filter((p) => p.text.replace(/-{3,}/g, '').trim() !== '');
}

function sentences(text) {
  return (text.replace(/\s+/g, ' ').match(/[^.!?]+[.!?]*/g) ?? []).map((s) => s.trim()).filter(Boolean);
}

/**
 * Capitalised names of a sentence: runs of capitalised words (with "of"/"the" inside), not stop
 * words. A run that opens the sentence does not count when its first word ends in "ly" or is
 * found in lower case elsewhere in the batch (`lowerWords`), so "Suddenly" is not taken for a name.
 */
function namesIn(sentence, lowerWords) {
  const words = sentence.match(/[\p{L}\p{N}][\p{L}\p{N}'’-]*/gu) ?? [];
  const found = [];
  let run = [];
  let before = '';
  const flush = () => {
    while (run.length && /^(of|the)$/.test(run[run.length - 1])) run.pop();
    if (run.length) found.push({ name: run.join(' '), before });
    run = [];
  };
  words.forEach((word, i) => {
    const capital = /^\p{Lu}\p{Ll}/u.test(word) || /^\p{Lu}$/u.test(word);
    const opener = run.length === 0 && (NAME_STOPS.has(word) || (i === 0 && (/ly$/.test(word) || lowerWords.has(word.toLowerCase()))));
    if (capital && !opener) {
      if (run.length === 0) before = (words[i - 1] ?? '').toLowerCase();
      run.push(word.replace(/['’]s$/, (s) => (FACTION_TAILS.has(words[i + 1] ?? '') ? s : '')));
    } else if (run.length && /^(of|the)$/.test(word) && /^\p{Lu}/u.test(words[i + 1] ?? '')) {
      run.push(word);
    } else {
      flush();
    }
  });
  flush();
  return found;
}

function kindOf({ name, before }) {
  const parts = name.split(' ');
  if (FACTION_HEADS.has(parts[0]) || FACTION_TAILS.has(parts[parts.length - 1])) return 'faction';
  if (PLACE_TAILS.has(parts[parts.length - 1]) || PLACE_PREPOSITIONS.has(before)) return 'location';
  return 'character';
}

function brief(sentence) {
  const words = plain(sentence, 200).split(' ');
  return words.length > 14 ? `${words.slice(0, 14).join(' ')}…` : words.join(' ');
}

/** The extraction object for a batch of page text, drawn from the text alone. */
export function archivistExtraction(pageText, fallbackPage = 1) {
  const characters = new Map();
  const factions = new Map();
  const locations = new Map();
  const newEvents = [];
  const continuityNotes = [];
  const pages = splitPages(pageText, fallbackPage).map((p) => ({ ...p, sentences: sentences(p.text) }));
  const lowerWords = new Set(pageText.match(/(?<![\p{L}\p{N}])\p{Ll}[\p{L}\p{N}]*/gu) ?? []);
  for (const { page, text, sentences: pageSentences } of pages) {
    const involved = new Set();
    for (const sentence of pageSentences) {
      const named = namesIn(sentence, lowerWords).map((n) => ({ ...n, kind: kindOf(n) }));
      const sentenceFactions = named.filter((n) => n.kind === 'faction').map((n) => n.name);
      const sentenceCharacters = named.filter((n) => n.kind === 'character').map((n) => n.name);
      for (const n of named) {
        const key = n.name.toLowerCase();
        if (n.kind === 'faction' && !factions.has(key)) {
          factions.set(key, { name: n.name, description: `Group named on page ${page}: ${brief(sentence)}`, foundOnPage: page });
        } else if (n.kind === 'location' && !locations.has(key)) {
          locations.set(key, {
            name: n.name,
            description: brief(sentence),
            significance: `Where the story stands on page ${page}.`,
            foundOnPage: page,
          });
        } else if (n.kind === 'character') {
          involved.add(n.name);
          if (!characters.has(key)) {
            characters.set(key, {
              name: n.name,
              aliases: [],
              description: brief(sentence),
              foundOnPage: page,
              factionAffiliations: [...sentenceFactions],
              relationships: sentenceCharacters.filter((c) => c !== n.name).map((c) => ({ targetName: c, type: 'acquaintance' })),
            });
          }
        }
      }
      if (FORESHADOWING.test(sentence)) {
        continuityNotes.push({ type: 'foreshadowing', description: brief(sentence), foundOnPage: page });
      } else if (LORE_ITEMS.test(sentence)) {
        continuityNotes.push({ type: 'lore_item', description: brief(sentence), foundOnPage: page });
      }
    }
    if (pageSentences.length) {
      newEvents.push({
        summary: brief(pageSentences[0]),
        involvedCharacters: [...involved],
        importance: MAJOR_WORDS.test(text) ? 'major' : 'minor',
        foundOnPage: page,
      });
    }
  }
  return {
    newCharacters: [...characters.values()],
    newFactions: [...factions.values()],
    newLocations: [...locations.values()],
    newEvents,
    continuityNotes,
  };
}

/** The page the extraction prompt names ("Processing page(s) N."), for text without markers. */
export function promptPage(prompt) {
  const match = /Processing page\(s\) (\d+)/.exec(prompt);
  return match ? Number(match[1]) : 1;
}

// ---- Answers for the test switches ----------------------------------------------------------

const HOSTILE_MARKUP = [
  '**Overview**',
  'Look <img src=x onerror="window.__pwned=1"> here <script>window.__pwned=2</script>.',
  '',
  '**<b onmouseover="window.__pwned=3">Key Points</b>**',
  '• **[Link](javascript:window.__pwned=4)** — <a href="javascript:window.__pwned=5">click</a>',
  '• **<iframe src="javascript:window.__pwned=6"></iframe>** — framed',
  '',
  '**Bottom Line**',
  '<svg onload="window.__pwned=7"></svg>',
].join('\n');

const HOSTILE_FLOWCHART = [
  '%%{init: {"securityLevel": "loose", "startOnLoad": true}}%%',
  'graph TD',
  '    A[<img src=x onerror=window.__pwned=1>] --> B[<script>window.__pwned=2</script>]',
  '    B --> C["<a href=javascript:window.__pwned=3>link</a>"]',
  '    click A "javascript:window.__pwned=4"',
  '    click B callback "tip"',
  '    C --> D[End]',
].join('\n');

function hostileGraph() {
  return JSON.stringify({
    nodes: [
      { id: '1', label: '<script>window.__pwned=1</script>', type: 'concept', importance: 10, relevant_quote: '<img src=x onerror=window.__pwned=2>' },
      { id: '2', label: '<img src=x onerror=window.__pwned=3>', type: '<b>x</b>', importance: 7 },
      { id: '3', label: 'javascript:window.__pwned=4', type: 'concept', importance: 7 },
      { id: '4', label: '<a href="javascript:window.__pwned=5">link</a>', type: 'concept', importance: 7 },
    ],
    edges: [
      { id: 'e1_2', source: '1', target: '2', label: '<img src=x onerror=window.__pwned=6>' },
      { id: 'e1_3', source: '1', target: '3', label: 'has' },
      { id: 'e1_4', source: '1', target: '4', label: '<script>window.__pwned=7</script>' },
    ],
  });
}

function hostileExtraction(page) {
  return {
    newCharacters: [
      {
        name: '<script>window.__pwned=1</script>',
        aliases: ['<img src=x onerror=window.__pwned=2>'],
        description: '<a href="javascript:window.__pwned=3">bio</a>',
        foundOnPage: page,
        factionAffiliations: ['<b onmouseover=window.__pwned=4>Cult</b>'],
        relationships: [{ targetName: '<img src=x onerror=window.__pwned=5>', type: 'javascript:window.__pwned=6' }],
      },
    ],
    newFactions: [{ name: '<b onmouseover=window.__pwned=4>Cult</b>', description: '<svg onload=window.__pwned=7>', foundOnPage: page }],
    newLocations: [{ name: '<iframe src=javascript:window.__pwned=8>', description: 'x', significance: 'javascript:window.__pwned=9', foundOnPage: page }],
    newEvents: [{ summary: '<img src=x onerror=window.__pwned=10>', involvedCharacters: ['<script>x</script>'], importance: 'major', foundOnPage: page }],
    continuityNotes: [{ type: '<b>lore_item</b>', description: '<script>window.__pwned=11</script>', foundOnPage: page }],
  };
}

/** The hostile counterpart of an answer: the same shape, its texts full of markup and script links. */
export function hostileIlluminateAnswer(body) {
  switch (promptKind(body)) {
    case 'flowchart':
      return { text: HOSTILE_FLOWCHART };
    case 'knowledgeGraph':
      return { text: hostileGraph() };
    case 'verification':
      return {
        text: HOSTILE_MARKUP,
        grounding_metadata: {
          groundingChunks: [
            { web: { uri: 'javascript:window.__pwned=1', title: '<img src=x onerror=window.__pwned=2>' } },
            { web: { uri: 'data:text/html,<script>window.__pwned=3</script>', title: 'data link' } },
            { web: { uri: 'https://sources.example.org/safe', title: '<script>window.__pwned=4</script>' } },
            { web: 'not an object' },
            {},
          ],
        },
      };
    default:
      return { text: HOSTILE_MARKUP };
  }
}

export function hostileArchivistAnswer(page) {
  return { text: JSON.stringify(hostileExtraction(page)) };
}

/** The answer text wrapped in a fence, with words before and after it. */
export function fencedText(text, kind) {
  const tag = kind === 'flowchart' ? 'mermaid' : kind === 'knowledgeGraph' || kind === 'archivist' ? 'json' : '';
  return `Here is what you asked for:\n\`\`\`${tag}\n${text}\n\`\`\`\nI hope this helps.`;
}

// ---- Oversized and awkward answers for the bounds of what the front end lays out and draws ----

/** A knowledge graph of `count` nodes: a root, then every node under the one at half its index. */
export function hugeGraph(count = 10000) {
  const nodes = Array.from({ length: count }, (_, i) => ({
    id: String(i + 1),
    label: `Concept ${i + 1}`,
    type: 'concept',
    // Importance falls with depth, so the most important nodes are the top of the tree.
    importance: Math.max(1, 10 - Math.floor(Math.log2(i + 1))),
  }));
  // Node i (from 0) hangs under node (i - 1) / 2, rounded down: a balanced binary tree.
  const edges = nodes.slice(1).map((node, i) => {
    const source = String(Math.floor(i / 2) + 1);
    return { id: `e${source}_${node.id}`, source, target: node.id, label: 'has' };
  });
  return JSON.stringify({ nodes, edges });
}

/** Node ids that are names of every plain object's own members. */
export const PROTOTYPE_IDS = ['__proto__', 'constructor', 'toString', 'hasOwnProperty'];

function prototypeGraph() {
  const nodes = [
    { id: 'root', label: 'Root', type: 'concept', importance: 10 },
    ...PROTOTYPE_IDS.map((id) => ({ id, label: `Node ${id}`, type: 'concept', importance: 7 })),
  ];
  const edges = PROTOTYPE_IDS.map((id) => ({ id: `e_${id}`, source: 'root', target: id, label: 'has' }));
  // A prototype name as an edge id and as the root's child of a child, too.
  edges.push({ id: '__proto__', source: 'constructor', target: 'toString', label: 'uses' });
  return JSON.stringify({ nodes, edges });
}

/** A flowchart of `count` nodes in a chain with side branches. */
export function hugeSketch(count = 450) {
  const lines = ['graph TD'];
  for (let i = 1; i < count; i += 1) lines.push(`    N${Math.floor((i - 1) / 2)}[Step ${Math.floor((i - 1) / 2)}] --> N${i}[Step ${i}]`);
  return lines.join('\n');
}

function prototypeSketch() {
  return ['graph TD', ...PROTOTYPE_IDS.map((id) => `    start[Start] --> ${id}[Node ${id}]`)].join('\n');
}

/**
 * A flowchart whose labels hold elements with addresses the engine would fetch (`origin` +
 * /__probe/…). Labels are unquoted (the client turns double quotes into single ones), and the
 * parentheses of url() are written as the diagram language's character codes.
 */
export function fetchingSketch(origin) {
  const probe = (name) => `${origin}/__probe/${name}`;
  return [
    'graph TD',
    `    A[<img srcset=${probe('srcset.png')}>Start] --> B[<video poster=${probe('poster.png')}></video>Poster]`,
    `    B --> C[<picture><source srcset=${probe('source.png')}><img src=${probe('img.png')}></picture>Picture]`,
    `    C --> D[<span style=background-image:url#40;${probe('style.png')}#41;>Styled</span>]`,
    '    D --> E[End]',
  ].join('\n');
}

/**
 * The answer of the size and shape switches ("huge", "prototypeIds", "fetching") for a prompt,
 * or null where the switch leaves that prompt's normal answer.
 */
export function boundsAnswer(fault, body, { hugeSize = 0, origin = '' } = {}) {
  const kind = promptKind(body);
  if (kind === 'knowledgeGraph') {
    if (fault === 'huge') return { text: hugeGraph(hugeSize || 10000) };
    if (fault === 'prototypeIds') return { text: prototypeGraph() };
  } else if (kind === 'flowchart') {
    if (fault === 'huge') return { text: hugeSketch(hugeSize || 450) };
    if (fault === 'prototypeIds') return { text: prototypeSketch() };
    if (fault === 'fetching') return { text: fetchingSketch(origin) };
  }
  return null;
}
