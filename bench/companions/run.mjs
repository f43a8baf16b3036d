// Story-companion benchmarks in the real program: switching the Archivist panel's tabs when each
// of them lists 1,000 cards (from a click to the first frame painted with the new list), beside
// the same switch with 10 cards a tab as the machine's yardstick; scrolling a 1,000-card tab to its
// last card; typing a search over 5,000 entries. Prints figures only; nothing here passes or fails.
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';

import { addBooks, clickCard, signIn, waitForCards } from '../../tests/e2e/appFlows.mjs';
import { writePdf } from '../../tests/e2e/fixtures.mjs';
import { demo, freshDataHome, startProgram } from '../../tests/e2e/harness.mjs';

const CARDS = 1000;
const SWITCHES = 20;
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const fmt = (ms) => `${ms.toFixed(0)} ms`;

// A stored archive of a book already indexed: `count` entries in each list, all first seen on page 1.
function storedArchive(bookId, count) {
  const range = (make) => Array.from({ length: count }, (_, i) => make(i));
  return {
    bookId,
    characters: range((i) => ({
      id: `char_${i}`,
      name: `Character ${i}`,
      aliases: [`Alias ${i}`, `The ${i}th`, 'Wanderer'],
      description: `A traveller of the northern roads, number ${i}, who keeps a ledger of debts.`,
      firstAppearance: 1,
      relationships: [{ targetId: '', targetName: `Character ${i + 1}`, type: 'friend' }],
    })),
    factions: range((i) => ({ id: `faction_${i}`, name: `Order ${i}`, description: `A guild of ${i} lamplighters.`, members: [`char_${i}`], firstMention: 1 })),
    locations: range((i) => ({
      id: `loc_${i}`,
      name: `Hall ${i}`,
      description: 'Cold stone and old banners.',
      significance: 'Where oaths are sworn.',
      firstMention: 1,
    })),
    timeline: range((i) => ({
      id: `event_${i}`,
      page: 1,
      summary: `Event ${i}: the bells ring at dusk.`,
      involvedCharacters: [`Character ${i}`],
      importance: i % 3 ? 'minor' : 'major',
    })),
    continuityNotes: range((i) => ({
      id: `note_${i}`,
      type: ['lore_item', 'world_building', 'foreshadowing', 'inconsistency'][i % 4],
      page: 1,
      description: `Note ${i} on the silver key.`,
    })),
    lastUpdatedPage: 1,
    lastUpdatedAt: new Date().toISOString(),
    processedPages: [1, 2],
    indexedUpTo: 2,
  };
}

// Clicks each tab in turn and measures, in the page, from the click to the second animation frame
// after it (the first frame that shows the new list has been painted by then).
const SWITCH_TABS = `
  const [switches, count] = args;
  const order = ['timeline', 'characters', 'notes', 'factions', 'locations'];
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const times = [];
  for (let i = 0; i < switches; i++) {
    const id = order[i % order.length];
    const tab = document.querySelector('[data-testid="archivist-panel"] [data-tab="' + id + '"]');
    const started = performance.now();
    tab.click();
    await frame();
    await frame();
    times.push(performance.now() - started);
    const counted = tab.querySelector('[data-testid="tab-count"]').textContent;
    if (counted !== String(count)) throw new Error(id + ' counts ' + counted + ' cards');
    await new Promise((r) => setTimeout(r, 50));
  }
  return times;
`;

// Scrolls the list to its end again and again until the last card is drawn (or 25 s have gone);
// resolves with the time taken, the steps and the cards then drawn.
const SCROLL_TO_END = `
  const list = document.querySelector('[data-testid="archivist-list"]');
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const started = performance.now();
  let steps = 0;
  while (document.querySelectorAll('[data-testid="archivist-cards"] [data-testid="timeline-card"]').length < ${CARDS}) {
    list.scrollTop = list.scrollHeight;
    await frame();
    await frame();
    if (++steps > 1000 || performance.now() - started > 25000) break;
  }
  const cards = document.querySelectorAll('[data-testid="archivist-cards"] [data-testid="timeline-card"]').length;
  return { ms: performance.now() - started, steps, cards };
`;

// Types a query into the search field one letter at a time, each a change the panel handles, and
// measures each from the change to the second frame after it.
const SEARCH = `
  const [query] = args;
  const field = document.querySelector('[data-testid="archivist-search"]');
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const times = [];
  for (let n = 1; n <= query.length; n++) {
    const started = performance.now();
    setValue.call(field, query.slice(0, n));
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await frame();
    await frame();
    times.push(performance.now() - started);
  }
  setValue.call(field, '');
  field.dispatchEvent(new Event('input', { bubbles: true }));
  return times;
`;

const summary = (times) =>
  `median ${fmt(percentile(times, 50))}, p90 ${fmt(percentile(times, 90))}, max ${fmt(Math.max(...times))} over ${times.length} switches`;

const dataHome = freshDataHome('bench-companions');
const books = join(dataHome, 'books');
mkdirSync(books, { recursive: true });
const SIZES = { 'ledger.pdf': CARDS, 'brief.pdf': 10 };
for (const file of Object.keys(SIZES)) {
  await writePdf(join(books, file), { pages: 2, lines: () => ['A ledger of debts kept by lamplight in the hall.'] });
}
const program = await startProgram(dataHome);
try {
  const { session } = program;
  await signIn(session, demo);
  const added = await addBooks(
    session,
    Object.keys(SIZES).map((file) => join(books, file)),
  );
  let storedKiB = 0;
  for (const book of added) {
    const json = JSON.stringify(storedArchive(book.id, SIZES[book.title]));
    storedKiB = Math.max(storedKiB, json.length / 1024);
    const saved = await session.invoke('save_archivist_cache', { bookId: book.id, archiveJson: json });
    if (!saved.ok) throw new Error(`save_archivist_cache: ${saved.error}`);
  }
  await session.execute('location.reload();');
  await session.waitFor('[data-testid="library-view"]', 20000);
  await waitForCards(session, added.length);

  const openPanel = async (title) => {
    await clickCard(session, title);
    await session.waitFor('[data-testid="reader-view"]');
    await session.click(await session.waitFor('button[title="The Archivist"]'));
    await session.waitUntil(
      `return document.querySelector('[data-testid="archivist-panel"] [data-tab="characters"] [data-testid="tab-count"]')?.textContent === '${SIZES[title]}';`,
      30000,
    );
    // The first page is drawn and the entrances have ended before anything is timed.
    await session.evaluate('await new Promise((r) => setTimeout(r, 3000)); return 1;');
  };
  const close = async () => {
    await session.click(await session.find('[data-testid="alchemist-panel"] > button'));
    await session.waitFor('[data-testid="library-view"]');
  };

  await openPanel('brief.pdf');
  const small = await session.evaluate(SWITCH_TABS, SWITCHES, SIZES['brief.pdf']);
  await close();

  await openPanel('ledger.pdf');
  const drawn = await session.execute('return document.querySelectorAll(\'[data-testid="archivist-cards"] [data-testid="card-entrance"]\').length;');
  const large = await session.evaluate(SWITCH_TABS, SWITCHES, CARDS);
  console.log(`archive: ${CARDS} entries in each of the five lists (${storedKiB.toFixed(0)} KiB stored); cards drawn when such a tab opens: ${drawn}`);
  console.log(`tab switch with ${CARDS} cards, click to painted (goal < 200 ms): ${summary(large)}`);
  console.log(`tab switch with 10 cards (yardstick): ${summary(small)}`);
  await session.evaluate(
    `document.querySelector('[data-testid="archivist-panel"] [data-tab="timeline"]').click(); await new Promise((r) => setTimeout(r, 100)); return 1;`,
  );
  const scrolled = await session.evaluate(SCROLL_TO_END);
  console.log(`scrolling a tab of ${CARDS} cards to its end: ${scrolled.cards} cards drawn after ${fmt(scrolled.ms)} in ${scrolled.steps} steps`);
  const search = await session.evaluate(SEARCH, 'order 1');
  console.log(`search over ${CARDS * 5} entries, per typed letter: median ${fmt(percentile(search, 50))}, max ${fmt(Math.max(...search))}`);
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`machine load average while measured: ${load} (${availableParallelism()} cores)`);
} finally {
  await program.stop();
  rmSync(dataHome, { recursive: true, force: true });
}
