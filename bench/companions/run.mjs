// Story-companion benchmarks in the real program: switching the Archivist panel's tabs when each
// of them lists 1,000 cards (from a click to the first frame painted with the new list), and
// typing a search over those 5,000 entries. Prints figures only; nothing here passes or fails.
import { mkdirSync, rmSync } from 'node:fs';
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

// A stored archive of a book already indexed: 1,000 entries in each list, all first seen on page 1.
function storedArchive(bookId) {
  const range = (make) => Array.from({ length: CARDS }, (_, i) => make(i));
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
    locations: range((i) => ({ id: `loc_${i}`, name: `Hall ${i}`, description: 'Cold stone and old banners.', significance: 'Where oaths are sworn.', firstMention: 1 })),
    timeline: range((i) => ({ id: `event_${i}`, page: 1, summary: `Event ${i}: the bells ring at dusk.`, involvedCharacters: [`Character ${i}`], importance: i % 3 ? 'minor' : 'major' })),
    continuityNotes: range((i) => ({ id: `note_${i}`, type: ['lore_item', 'world_building', 'foreshadowing', 'inconsistency'][i % 4], page: 1, description: `Note ${i} on the silver key.` })),
    lastUpdatedPage: 1,
    lastUpdatedAt: new Date().toISOString(),
    processedPages: [1, 2],
    indexedUpTo: 2,
  };
}

// Clicks each tab in turn and measures, in the page, from the click to the second animation frame
// after it (the first frame that shows the new list has been painted by then).
const SWITCH_TABS = `
  const [switches] = args;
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
    const shown = document.querySelectorAll('[data-testid="archivist-cards"] > *').length;
    if (shown !== ${CARDS}) throw new Error(id + ' shows ' + shown + ' cards');
    await new Promise((r) => setTimeout(r, 50));
  }
  return times;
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

const dataHome = freshDataHome('bench-companions');
const books = join(dataHome, 'books');
mkdirSync(books, { recursive: true });
await writePdf(join(books, 'ledger.pdf'), { pages: 2, lines: () => ['A ledger of debts kept by lamplight in the hall.'] });
const program = await startProgram(dataHome);
try {
  const { session } = program;
  await signIn(session, demo);
  const [book] = await addBooks(session, [join(books, 'ledger.pdf')]);
  const json = JSON.stringify(storedArchive(book.id));
  const saved = await session.invoke('save_archivist_cache', { bookId: book.id, archiveJson: json });
  if (!saved.ok) throw new Error(`save_archivist_cache: ${saved.error}`);
  await session.execute('location.reload();');
  await session.waitFor('[data-testid="library-view"]', 20000);
  await waitForCards(session, 1);
  await clickCard(session, 'ledger.pdf');
  await session.waitFor('[data-testid="reader-view"]');
  await session.click(await session.waitFor('button[title="The Archivist"]'));
  await session.waitUntil(`return document.querySelectorAll('[data-testid="archivist-cards"] > *').length === ${CARDS};`, 30000);

  const switches = await session.evaluate(SWITCH_TABS, SWITCHES);
  console.log(`archive: ${CARDS} entries in each of the five lists (${(json.length / 1024).toFixed(0)} KiB stored)`);
  console.log(
    `tab switch with ${CARDS} cards, click to painted (goal < 200 ms): median ${fmt(percentile(switches, 50))}, p90 ${fmt(percentile(switches, 90))}, max ${fmt(Math.max(...switches))} over ${switches.length} switches`,
  );
  const search = await session.evaluate(SEARCH, 'order 1');
  console.log(`search over ${CARDS * 5} entries, per typed letter: median ${fmt(percentile(search, 50))}, max ${fmt(Math.max(...search))}`);
} finally {
  await program.stop();
  rmSync(dataHome, { recursive: true, force: true });
}
