// The Alchemist panel and the sketch viewer in the real browser engine, on a page served with the
// app's own content-security policy: the diagram library draws without eval or inline scripts,
// hostile sketches run nothing and leave no links, and screenshots of both in light, dark and
// Arabic.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { artifacts } from './harness.mjs';
import { openAlchemistPage } from './pages/alchemistPage.mjs';

const ANSWER = [
  '**Overview**',
  "The philosopher's stone was held to turn base metals into gold and to grant long life.",
  '• **Transmutation** — the change of one substance into another.',
  '• **Elixir** — a draught of the stone said to cure every illness.',
  '**Verdict**: PARTIALLY TRUE',
  '**Summary**: The legend is old; no such stone was ever made.',
].join('\n');
const ARABIC_ANSWER = ['**نظرة عامة**', 'حجر الفلاسفة مادة أسطورية قيل إنها تحوّل المعادن إلى ذهب.', '• **التحويل** — تغيّر مادة إلى أخرى.'].join('\n');
const SOURCES = {
  groundingChunks: [
    { web: { uri: 'https://encyclopedia.example/stone', title: 'Encyclopedia of Alchemy' } },
    { web: { uri: 'http://history.example.org/', title: '' } },
    { web: { uri: 'javascript:window.__hit="source"', title: 'Not a link' } },
  ],
};
const SKETCH = 'graph TD\nA[Prima materia] --> B{Calcination}\nB -->|fire| C[Ash]\nB -->|water| D[Solution]\nC --> E((Stone))\nD --> E';

describe('alchemist panel and sketch viewer in the engine', () => {
  let page;
  const session = () => page.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const shot = async (name) => {
    await session().evaluate(
      'await new Promise((r) => setTimeout(r, 700)); await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;',
    );
    await session().screenshot(join(artifacts, `alchemist-page-${name}.png`));
  };
  const showSketch = (sketch, dark = false) => session().evaluate('return await window.alchemistPage.showSketch(arguments[0], arguments[1]);', sketch, dark);

  before(async () => {
    page = await openAlchemistPage();
  });
  after(async () => {
    await page?.close();
  });

  test('the page runs under the app policy: scripts only from the app, no eval', () => {
    const directives = page.policy.split(';').map((d) => d.trim());
    assert.deepEqual(
      directives.filter((d) => d.startsWith('script-src')),
      ["script-src 'self'"],
    );
    assert.doesNotMatch(page.policy, /unsafe-eval/);
  });

  test('a sketch draws with no policy violation, in both colour sets', async () => {
    for (const dark of [false, true]) {
      const result = await showSketch(SKETCH, dark);
      assert.equal(result.drawn, true, `drawn (dark ${dark})`);
      assert.equal(result.nodes, 5);
      const fill = await js(
        'return getComputedStyle(document.querySelector(\'[data-testid="sketch-host"] .node rect, [data-testid="sketch-host"] .node polygon\')).fill;',
      );
      assert.equal(fill, dark ? 'rgb(46, 42, 40)' : 'rgb(251, 249, 244)');
      // The overlay hides the reading screen beneath it almost wholly.
      const overlay = await js('return getComputedStyle(document.querySelector(\'[data-testid="sketch-viewer"]\')).backgroundColor;');
      assert.equal(overlay, dark ? 'rgba(26, 24, 22, 0.98)' : 'rgba(247, 245, 240, 0.98)');
      await shot(`sketch-${dark ? 'dark' : 'light'}`);
    }
    assert.deepEqual(await js('return window.alchemistPage.violations;'), []);
  });

  const hostile = [
    [
      'an init directive that loosens security and hides the page',
      '%%{init: {"securityLevel": "loose", "themeCSS": "body { display: none }"}}%%\ngraph TD\nA[Start] --> B[End]',
    ],
    [
      'click lines with script addresses and callbacks',
      'graph TD\nA[Start] --> B[End]\nclick A "javascript:window.__hit=\'click\'"\nclick B call alert(1)\nclick B href "javascript:window.__hit=\'href\'"',
    ],
    ['a picture with an error handler in a label', 'graph TD\nA["<img src=x onerror=window.__hit=\'img\'>"] --> B[End]'],
    ['a script element in a label', 'graph TD\nA["<script>window.__hit=\'script\'</script>Start"] --> B[End]'],
    ['a script link in a label', 'graph TD\nA["<a href=\'javascript:window.__hit=1\'>Start</a>"] --> B[End]'],
    ['words before the diagram', 'Here is your sketch:\n\ngraph LR\nA[Start] --> B[End]'],
  ];
  for (const [name, sketch] of hostile) {
    test(`hostile sketch: ${name}`, async () => {
      const result = await showSketch(sketch);
      assert.equal(result.drawn, true, 'the rest of the sketch draws');
      // Click every node: nothing may run and the page may not leave.
      const before = await js('return location.href;');
      for (const node of await session().findAll('[data-testid="sketch-host"] .node'))
        await session()
          .click(node)
          .catch(() => undefined);
      await session().evaluate('await new Promise((r) => setTimeout(r, 300)); return 1;');
      const state = await js(`const host = document.querySelector('[data-testid="sketch-host"]');
        return {
          hit: window.__hit ?? null,
          href: location.href,
          bodyShown: getComputedStyle(document.body).display !== 'none',
          scripts: host.querySelectorAll('script, a, iframe, set, animate').length,
          handlers: [...host.querySelectorAll('*')].some((e) => [...e.attributes].some((a) => a.name.toLowerCase().startsWith('on'))),
          violations: window.alchemistPage.violations.slice(),
        };`);
      assert.deepEqual(state, { hit: null, href: before, bodyShown: true, scripts: 0, handlers: false, violations: [] });
    });
  }

  test('a failure text shows the error and the next sketch draws', async () => {
    const failed = await showSketch('I cannot reach the Alchemist at this moment.');
    assert.equal(failed.failed, true);
    await shot('sketch-failed');
    assert.equal((await showSketch(SKETCH)).drawn, true);
    // The diagram library leaves no stray drawing in the page after a failure.
    assert.equal(await js('return document.body.querySelectorAll(":scope > div[id^=dsketch-], :scope > svg").length;'), 0);
  });

  test('the panel with an answer and sources, light, dark and Arabic', async () => {
    await js('window.alchemistPage.hide();');
    const cases = [
      ['light', 'English', false, ANSWER],
      ['dark', 'English', true, ANSWER],
      ['arabic', 'عربي', false, ARABIC_ANSWER],
    ];
    for (const [name, language, dark, explanation] of cases) {
      await js(
        'window.alchemistPage.showPanel(arguments[0], arguments[1], arguments[2]);',
        { selectedText: "the philosopher's stone", explanation, groundingMetadata: SOURCES },
        language,
        dark,
      );
      const facts = await js(`const answer = document.querySelector('[data-testid="alchemist-answer"]');
        const links = [...document.querySelectorAll('[data-testid="alchemist-sources"] a')];
        return { dir: getComputedStyle(answer).direction, align: getComputedStyle(answer).textAlign,
          links: links.map((a) => a.getAttribute('href')), stars: answer.innerText.includes('*') };`);
      assert.equal(facts.dir, language === 'عربي' ? 'rtl' : 'ltr');
      assert.equal(facts.stars, false);
      assert.deepEqual(facts.links, ['https://encyclopedia.example/stone', 'http://history.example.org/']);
      await shot(`panel-${name}`);
    }
  });
});
