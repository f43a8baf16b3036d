// Figures for the Archivist's story bible (no pass or fail on time):
//  1. saving and loading a 1 MB and a 5 MB story bible through the real program's
//     save_archivist_cache and get_archivist_cache, timed in the page around the bridge call
//     (goals: save under 30 ms and 150 ms, load under 50 ms), with the JSON writing and reading
//     that the indexer adds around them shown apart;
//  2. merging one answer of 100 new entries into an archive of 5,000 entries (goal: under 5 ms),
//     in Node on the front end's own merge code.
// Needs the X display and the local stand-ins that tests/e2e/run.sh provides:
//   LECTERN_BINARY=$PWD/build/lectern bash tests/e2e/run.sh bench/archivist/run.mjs
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { build } from 'esbuild';

import { freshDataHome, root, startProgram } from '../../tests/e2e/harness.mjs';

const ROUNDS = 9;
const report = (line) => console.log(`[bench archivist] ${line}`);
const ms = (value) => `${value.toFixed(1)} ms`;

// Builds, in the page, a story bible of about `bytes` bytes of JSON, then times its rounds.
const pageRounds = `
  const [bytes, rounds] = args;
  const ipc = window.__LECTERN_IPC__;
  const archive = { bookId: 'bench', characters: [], factions: [], locations: [], timeline: [], continuityNotes: [],
                    lastUpdatedPage: 1, lastUpdatedAt: new Date().toISOString() };
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const entry = { id: 'char_' + Date.now() + '_' + i.toString(36), name: 'Character ' + i,
                    aliases: ['The ' + i], description: 'A scarred face and a sardonic wit, last seen near the gate ' + i + '.',
                    firstAppearance: i % 500 + 1, relationships: [{ targetId: '', targetName: 'Character ' + (i + 1), type: 'friend' }] };
    archive[['characters', 'timeline', 'locations', 'continuityNotes'][i % 4]].push(entry);
    size += JSON.stringify(entry).length + 1;
  }
  archive.processedPages = Array.from({ length: 500 }, (_, i) => i + 1);
  archive.indexedUpTo = 500;
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const stringify = [], save = [], load = [], parse = [];
  let text = '';
  for (let round = 0; round < rounds; round++) {
    let t = performance.now();
    text = JSON.stringify(archive);
    stringify.push(performance.now() - t);
    t = performance.now();
    await ipc.invoke('save_archivist_cache', { bookId: 'bench', archiveJson: text });
    save.push(performance.now() - t);
    t = performance.now();
    const loaded = await ipc.invoke('get_archivist_cache', { bookId: 'bench' });
    load.push(performance.now() - t);
    t = performance.now();
    JSON.parse(loaded);
    parse.push(performance.now() - t);
    if (loaded.length !== text.length) throw new Error('the stored text came back changed');
  }
  return { length: new TextEncoder().encode(text).length, stringify: median(stringify), save: median(save), load: median(load), parse: median(parse),
           saveMax: Math.max(...save), loadMax: Math.max(...load) };`;

async function mergeFigures() {
  const dir = mkdtempSync(join(tmpdir(), 'bench-archivist-'));
  try {
    const outfile = join(dir, 'service.mjs');
    // The merge needs neither the sign-in client nor the AI client: both are stood in for.
    await build({
      entryPoints: [join(root, 'ui/services/archivistService.ts')],
      bundle: true,
      format: 'esm',
      platform: 'node',
      outfile,
      logLevel: 'silent',
      plugins: [
        {
          name: 'stand-ins',
          setup(b) {
            b.onResolve({ filter: /shell\/authClient$|\/aiClient$/ }, (args) => ({ path: args.path, namespace: 'stand-in' }));
            b.onLoad({ filter: /.*/, namespace: 'stand-in' }, () => ({
              contents: 'export const authClient = {}; export const callIlluminate = async () => ""; export const toPromptLanguage = (l) => l;',
              loader: 'js',
            }));
          },
        },
      ],
    });
    const { createEmptyArchive, mergeExtraction } = await import(pathToFileURL(outfile).href);
    const archive = createEmptyArchive('bench');
    for (let i = 0; i < 5000; i++) {
      const kind = i % 5;
      if (kind === 0) archive.characters.push({ id: `c${i}`, name: `Character ${i}`, aliases: [], description: 'd', firstAppearance: 1, relationships: [] });
      if (kind === 1) archive.factions.push({ id: `f${i}`, name: `Faction ${i}`, description: 'd', members: [`c${i - 1}`], firstMention: 1 });
      if (kind === 2) archive.locations.push({ id: `l${i}`, name: `Location ${i}`, description: 'd', significance: 's', firstMention: 1 });
      if (kind === 3) archive.timeline.push({ id: `e${i}`, page: 1, summary: 's', involvedCharacters: [], importance: 'minor' });
      if (kind === 4) archive.continuityNotes.push({ id: `n${i}`, type: 'lore_item', page: 1, description: 'd' });
    }
    // 100 items: new and known names, affiliations to known, new and inferred factions.
    const extraction = { newCharacters: [], newFactions: [], newLocations: [], newEvents: [], continuityNotes: [] };
    for (let i = 0; i < 20; i++) {
      extraction.newCharacters.push({
        name: i % 4 ? `Newcomer ${i}` : `character ${i * 5}`,
        factionAffiliations: [`Faction ${i * 5 + 1}`, `Order ${i % 3}`],
        relationships: [{ targetName: 'Character 0', type: 'enemy' }],
      });
      extraction.newFactions.push({ name: i % 2 ? `Guild ${i}` : `faction ${i * 5 + 1}` });
      extraction.newLocations.push({ name: `Place ${i}` });
      extraction.newEvents.push({ summary: `Event ${i}`, importance: 'major' });
      extraction.continuityNotes.push({ type: 'foreshadowing', description: `Note ${i}` });
    }
    const times = [];
    for (let round = 0; round < 200; round++) {
      const t = performance.now();
      mergeExtraction(archive, extraction, 10);
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    return { median: times[100], p95: times[190] };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('archivist benchmark', { timeout: 10 * 60 * 1000 }, async () => {
  const program = await startProgram(freshDataHome('bench-archivist'));
  try {
    for (const [label, bytes, saveGoal] of [
      ['1 MB', 1e6, 30],
      ['5 MB', 5e6, 150],
    ]) {
      const f = await program.session.evaluate(pageRounds, bytes, ROUNDS);
      report(
        `${label} story bible (${(f.length / 1e6).toFixed(2)} MB of JSON), median of ${ROUNDS}: ` +
          `save ${ms(f.save)} (max ${ms(f.saveMax)}; goal < ${saveGoal} ms), load ${ms(f.load)} (max ${ms(f.loadMax)}; goal < 50 ms); ` +
          `JSON writing ${ms(f.stringify)}, reading ${ms(f.parse)}`,
      );
    }
  } finally {
    await program.stop();
  }
  const merge = await mergeFigures();
  report(`merge of 100 new items into an archive of 5,000 entries: median ${ms(merge.median)}, 95th percentile ${ms(merge.p95)} (goal < 5 ms)`);
});
