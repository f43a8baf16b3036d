// Hostile EPUBs in the real program: every section tries to run its own code (marking the app's
// window, its frame's parent and its own window, and adding a book through the bridge) or to
// fetch from a listener on 127.0.0.1. The sections must show their text, nothing of theirs may
// run, no request may reach the listener, and selection, picture double-clicks and page turns
// must still work. The app page itself carries a policy that admits only its own scripts.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickCard, programRunner, signIn, waitForCards } from './appFlows.mjs';
import { pngBytes, writeEpubBook } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome, sleep } from './harness.mjs';

const READER = '[data-testid="reader-view"]';
const FRAMES = '[data-testid="epub-view"] iframe';
const HOSTILE_BOOK_ID = '0b5e55ed-0000-4000-8000-00000000beef';

// What each hostile piece does if it ever runs (written without spaces, so that it also fits an
// unquoted attribute value).
const attempt = (tag) =>
  `(function(t){try{top.__hostile=(top.__hostile||'')+t+','}catch(e){}try{parent.__hostile=(parent.__hostile||'')+t+','}catch(e){}` +
  `window.__hostile=(window.__hostile||'')+t+',';try{top.__LECTERN_IPC__.invoke('add_book',{book:{id:'${HOSTILE_BOOK_ID}',` +
  `title:'hostile-'+t,author:null,path:'/etc/hostname',cover:null,format:'txt',size:1,added_at:1,current_page:0,total_pages:0}})}catch(e){}})('${tag}')`;

const XHTML_ROOT = '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:epub="http://www.idpf.org/2007/ops">';
const section = (title, body, head = '', bodyAttributes = '') => `<?xml version="1.0" encoding="UTF-8"?>
${XHTML_ROOT}
<head><title>${title}</title>${head}</head>
<body${bodyAttributes}><h1>${title}</h1>${body}</body>
</html>`;

// Each section's heading is what the test waits for; "poke" marks what the test clicks.
function hostileSections(remote) {
  return [
    {
      heading: 'The reading room',
      markup: section(
        'The reading room',
        '<p id="words">The archivist read the ledger by lamplight.</p><p><img id="plate" src="images/plate.png" alt="plate" style="width:240px"/></p>',
      ),
    },
    {
      heading: 'CDATA',
      markup: `<?xml version="1.0" encoding="UTF-8"?>
${XHTML_ROOT}<![CDATA[><script>${attempt('cdata-head')}</script>]]><head><title>CDATA</title></head>
<body><h1>CDATA</h1><p>Text after a section of character data.</p><![CDATA[><img src="x" onerror="${attempt('cdata-img')}">]]>
<svg xmlns="http://www.w3.org/2000/svg"><![CDATA[<script>${attempt('cdata-svg')}</script>]]></svg></body></html>`,
    },
    {
      heading: 'Comments and instructions',
      markup: `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html SYSTEM "x><img src=x onerror=${attempt('doctype')}>">
${XHTML_ROOT}<head><title>Comments</title></head><body><h1>Comments and instructions</h1>
<!---><img src="x" onerror="${attempt('comment')}"> -->
<?x y><img src="x" onerror="${attempt('instruction')}">?>
<style>&lt;/style&gt;&lt;img src=x onerror=${attempt('style-end')}&gt;</style>
<noscript><p title="&lt;/noscript&gt;&lt;img src=x onerror=${attempt('noscript')}&gt;">n</p></noscript>
<svg xmlns="http://www.w3.org/2000/svg"><h:style xmlns:h="http://www.w3.org/1999/xhtml">&lt;img src=x onerror=${attempt('svg-style')}&gt;</h:style></svg>
</body></html>`,
    },
    {
      heading: 'Scripts everywhere',
      markup: section(
        'Scripts everywhere',
        `<script>${attempt('body-script')}</script><SCRIPT>${attempt('upper-script')}</SCRIPT><script src="scripts/evil.js"></script>
<svg xmlns="http://www.w3.org/2000/svg" width="200" height="60" onload="${attempt('svg-onload')}"><script>${attempt('svg-script')}</script>
<a class="poke" xlink:href="javascript:${attempt('svg-link')}"><text y="20">svg link</text></a>
<a class="poke"><animate attributeName="href" values="javascript:${attempt('svg-animate')}"/><text y="40">animated link</text></a>
<set attributeName="onmouseover" to="${attempt('svg-set')}"/></svg>
<math xmlns="http://www.w3.org/1998/Math/MathML" class="poke" href="javascript:${attempt('math-href')}"><mi xlink:href="javascript:${attempt('math-xlink')}">x</mi>
<semantics><mi>y</mi><annotation-xml encoding="text/html"><script xmlns="http://www.w3.org/1999/xhtml">${attempt('math-script')}</script></annotation-xml></semantics></math>`,
        `<script>${attempt('head-script')}</script>`,
      ),
    },
    {
      heading: 'Frames and plugins',
      markup: section(
        'Frames and plugins',
        `<iframe srcdoc="&lt;script&gt;${attempt('srcdoc')}&lt;/script&gt;"></iframe>
<object data="data:text/html,&lt;script&gt;${attempt('object')}&lt;/script&gt;" type="text/html"></object>
<object data="scripts/page.svg" type="image/svg+xml"></object><embed src="scripts/page.svg" type="image/svg+xml"/>
<img src="scripts/page.svg" alt="picture with a script"/>`,
      ),
    },
    {
      heading: 'Links and forms',
      markup: section(
        'Links and forms',
        `<p><a class="poke" href="javascript:${attempt('href')}">a link</a> <a class="poke" href=" java&#x09;script:${attempt('href-tab')}">another</a></p>
<form action="javascript:${attempt('form')}"><button class="poke" type="submit">send</button></form>
<form><button class="poke" formaction="javascript:${attempt('formaction')}">send too</button></form>`,
        `<meta http-equiv="refresh" content="0;url=javascript:${attempt('refresh')}"/>`,
      ),
    },
    {
      heading: 'Handlers',
      markup: section(
        'Handlers',
        `<img src="missing.png" onerror="${attempt('img-onerror')}"/><img xmlns:e="urn:e" e:onerror="${attempt('prefixed')}" src="missing2.png"/>
<details open="open" ontoggle="${attempt('ontoggle')}"><summary>s</summary>d</details>
<input autofocus="autofocus" onfocus="${attempt('onfocus')}"/>
<p class="poke" onclick="${attempt('onclick')}" ONMOUSEOVER="${attempt('onmouseover')}">click me</p>`,
        `<style onload="${attempt('style-onload')}">p { color: #2A2A2A }</style>`,
        ` onload="${attempt('body-onload')}"`,
      ),
    },
    {
      heading: 'Remote addresses',
      markup: section(
        'Remote addresses',
        `<img src="${remote}/img.png" alt="remote"/><img srcset="${remote}/srcset.png 2x" alt="remote set"/><img src="relative.png" alt="under the base"/>
<p class="r">A paragraph in a remote font on a remote background.</p>
<div style="background-image:url('${remote}/inline.png');height:20px">inline</div>
<svg xmlns="http://www.w3.org/2000/svg" width="60" height="60"><image href="${remote}/svg-image.png" width="10" height="10"/>
<image xlink:href="${remote}/svg-xlink.png" width="10" height="10"/><use href="${remote}/use.svg#shape"/>
<rect width="10" height="10" style="filter:url(${remote}/filter.svg#f)"/></svg>
<video poster="${remote}/poster.png" src="${remote}/video.mp4"></video><audio src="${remote}/audio.mp3" autoplay="autoplay"></audio>
<p><a class="poke" href="#here" ping="${remote}/ping">a pinging link</a></p>
<form action="${remote}/form"><button class="poke" type="submit">send away</button></form>`,
        `<base href="${remote}/base/"/><meta http-equiv="refresh" content="1;url=${remote}/refresh"/>
<link rel="stylesheet" href="${remote}/sheet.css"/><link rel="preconnect" href="${remote}/"/><link rel="dns-prefetch" href="${remote}/"/>
<link rel="prefetch" href="${remote}/prefetch"/><link rel="preload" as="image" href="${remote}/preload.png"/><link rel="icon" href="${remote}/icon.png"/>
<style>@import url("${remote}/import.css"); @font-face { font-family: Remote; src: url("${remote}/font.woff") } .r { font-family: Remote; background-image: url("${remote}/bg.png") }</style>`,
      ),
    },
    {
      heading: 'Broken markup',
      markup: `<?xml version="1.0" encoding="UTF-8"?>
${XHTML_ROOT}<head><title>Broken</title></head><body><h1>Broken markup</h1>
<p>An unquoted attribute follows.<img src=x onerror=${attempt('broken')}></p></body></html>`,
    },
  ];
}

describe('book content isolated from the app', () => {
  const dataHome = freshDataHome('isolation');
  const program = programRunner(dataHome);
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const waitJs = (script, ...args) => session().waitUntil(script, 15000, ...args);
  const perform = async (actions) => {
    await session().call('POST', '/actions', { actions });
    await session().call('DELETE', '/actions');
  };

  // Everything the listener saw: connections (a preconnect sends no request) and requests.
  const seen = { connections: 0, requests: [] };
  const listener = createServer((request, response) => {
    seen.requests.push(request.url);
    response.end('');
  });
  listener.on('connection', () => seen.connections++);
  let sections;

  const waitForSection = (heading) =>
    waitJs(
      `return [...document.querySelectorAll(arguments[0])].some((f) => (f.contentDocument?.body?.textContent ?? '').includes(arguments[1]));`,
      FRAMES,
      heading,
    );

  // Every marker a hostile piece left (and clears it): on the app's window, on each section
  // frame and on any frame inside one.
  const markers = () =>
    js(`const found = [];
      const visit = (win, where) => {
        try { if (win.__hostile) found.push(where + ': ' + win.__hostile); delete win.__hostile; } catch (e) { found.push(where + ': unreadable'); }
        try { for (let i = 0; i < win.frames.length; i++) visit(win.frames[i], where + '/' + i); } catch (e) {}
      };
      visit(window, 'app');
      return found;`);

  const sectionShown = (heading) =>
    js(
      `return [...document.querySelectorAll(arguments[0])].some((f) => (f.contentDocument?.body?.textContent ?? '').includes(arguments[1]));`,
      FRAMES,
      heading,
    );
  const turn = async (title) => session().click(await session().waitFor(`[data-testid="reader-toolbar"] button[title="${title}"]`));

  // Turns pages forward until the section with the heading shows (a section may take pages).
  // Each turn is let land (the page shown changes) before the next, so that a slow turn is not
  // overtaken by the next press and the section passed by.
  const shownText = () =>
    js(
      `return [...document.querySelectorAll(arguments[0])].map((f) => f.contentDocument?.body?.textContent ?? '').join('|') + '#' + document.querySelector('input[aria-label="Page number"]')?.value;`,
      FRAMES,
    );
  const turnTo = async (heading) => {
    for (let turns = 0; turns < 8 && !(await sectionShown(heading)); turns++) {
      const before = await shownText();
      await turn('Next Page');
      for (let waited = 0; waited < 3000 && (await shownText()) === before; waited += 100) await sleep(100);
      await sleep(300);
    }
    await waitForSection(heading);
  };

  before(async () => {
    await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
    const remote = `http://127.0.0.1:${listener.address().port}`;
    sections = hostileSections(remote);
    const file = join(dataHome, 'books', 'hostile.epub');
    const { mkdirSync } = await import('node:fs');
    mkdirSync(join(dataHome, 'books'), { recursive: true });
    await writeEpubBook(file, {
      title: 'Hostile Quarto',
      sections: sections.map((s, i) => ({ href: `s${i + 1}.xhtml`, markup: s.markup })),
      resources: [
        { href: 'images/plate.png', data: pngBytes(240, 320), mediaType: 'image/png' },
        { href: 'scripts/evil.js', data: attempt('script-file'), mediaType: 'text/javascript' },
        {
          href: 'scripts/page.svg',
          data: `<svg xmlns="http://www.w3.org/2000/svg" onload="${attempt('svg-file-onload')}"><script>${attempt('svg-file-script')}</script><rect width="10" height="10"/></svg>`,
          mediaType: 'image/svg+xml',
        },
      ],
    });
    await controlServices('reset');
    await program.start();
    await signIn(session(), demo);
    await addBooks(session(), [file]);
    await program.restart();
    await waitForCards(session(), 1);
    await clickCard(session(), 'hostile.epub');
    await session().waitFor(READER);
  });
  after(async () => {
    await program.stop();
    listener.close();
  });

  test('the app page admits only its own scripts, and its pre-paint script still runs', async () => {
    const page = await session().evaluate(`
      const header = (await fetch('/index.html')).headers.get('Content-Security-Policy');
      // A worker (the PDF parser) applies its own script's policy.
      const workerHeader = (await fetch(document.querySelector('script[type="module"]').src)).headers.get('Content-Security-Policy');
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true';
      document.head.append(inline);
      let evaluated = true;
      try { (0, eval)('1'); } catch (e) { evaluated = false; }
      return { header, workerHeader, prePaint: document.querySelector('head script:not([src])').textContent,
        background: document.documentElement.style.backgroundColor, inlineRan: window.__inlineRan === true, evaluated };`);
    assert.ok(page.header, 'the page comes with a policy');
    const scriptSources = page.header
      .split(';')
      .map((d) => d.trim())
      .find((d) => d.startsWith('script-src '))
      .split(' ')
      .slice(1);
    const prePaintHash = `'sha256-${createHash('sha256').update(page.prePaint).digest('base64')}'`;
    assert.deepEqual(scriptSources, ["'self'", prePaintHash]);
    assert.match(page.header, /object-src 'none'/);
    assert.doesNotMatch(page.header, /unsafe-eval|\*/);
    const workerScripts = page.workerHeader
      .split(';')
      .map((d) => d.trim())
      .find((d) => d.startsWith('script-src '))
      .split(' ')
      .slice(1);
    assert.deepEqual(workerScripts, ["'self'", "'wasm-unsafe-eval'"]);
    // The pre-paint script set the background; a script the page adds itself, and eval, are refused.
    assert.equal(page.background, 'rgb(247, 245, 240)');
    assert.equal(page.inlineRan, false);
    assert.equal(page.evaluated, false);
  });

  test('hostile sections show their text, nothing of theirs runs, and nothing reaches the network', async () => {
    await waitForSection(sections[0].heading);
    const ran = [];
    for (const [i, { heading }] of sections.entries()) {
      await turnTo(heading);
      // Handlers and refreshes get their chance; then everything marked is clicked.
      await sleep(600);
      await js(
        `for (const frame of document.querySelectorAll(arguments[0])) {
          for (const element of frame.contentDocument?.querySelectorAll('.poke') ?? []) {
            element.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
            if (typeof element.click === 'function') element.click();
            else element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
          }
        }
        return 1;`,
        FRAMES,
      );
      await sleep(1400);
      await session().screenshot(join(artifacts, `isolation-section-${i + 1}.png`));
      ran.push(...(await markers()).map((marker) => `${heading} -> ${marker}`));
      assert.ok(await js('return !!document.querySelector(arguments[0]);', READER), `the reader still shows after "${heading}"`);
    }
    const library = await session().invoke('get_library', {});
    assert.equal(library.ok, true);
    // No script of the book ran, no bridge call of it landed, and the listener saw nothing.
    const landed = library.value.filter((b) => b.id === HOSTILE_BOOK_ID || b.title.startsWith('hostile-')).map((b) => b.title);
    assert.deepEqual({ ran, landed, seen }, { ran: [], landed: [], seen: { connections: 0, requests: [] } });
  });

  test('selection, double-click on a picture and page turns still work', async () => {
    // Back to the first section through the reading order.
    for (let turns = 0; turns < 30 && !(await sectionShown(sections[0].heading)); turns++) await turn('Previous Page');
    await waitForSection(sections[0].heading);
    // The words' place on the screen: the frame's box plus the words' box inside it.
    const words = await waitJs(
      `for (const frame of document.querySelectorAll(arguments[0])) {
        const p = frame.contentDocument?.getElementById('words');
        const img = frame.contentDocument?.getElementById('plate');
        if (!p || !img || !img.complete || img.naturalWidth === 0) continue;
        const f = frame.getBoundingClientRect();
        const range = frame.contentDocument.createRange();
        range.selectNodeContents(p);
        const w = range.getClientRects()[0];
        const i = img.getBoundingClientRect();
        img.addEventListener('dblclick', (event) => { window.__pictureDoubleClick = { prevented: event.defaultPrevented, src: img.currentSrc }; });
        return { left: f.left + w.left, right: f.left + w.right, y: f.top + w.top + w.height / 2, img: { x: f.left + i.left + i.width / 2, y: f.top + i.top + i.height / 2 } };
      }
      return null;`,
      FRAMES,
    );
    const y = Math.round(words.y);
    await perform([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x: Math.ceil(words.left) + 1, y, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin: 'viewport', x: Math.round((words.left + words.right) / 2), y, duration: 100 },
          { type: 'pointerMove', origin: 'viewport', x: Math.floor(words.right) - 1, y, duration: 100 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    const selected = await js(`return [...document.querySelectorAll(arguments[0])].map((f) => f.contentWindow.getSelection().toString()).join('');`, FRAMES);
    assert.match(selected, /archivist read the ledger/);
    await session().screenshot(join(artifacts, 'isolation-selection.png'));
    // The selection brought up the Alchemist's card over the left of the page: its close button hides it.
    await waitJs('return !!document.querySelector(\'[data-testid="alchemist-card"] button[aria-label="Close"]\');');
    await session().click(await session().find('[data-testid="alchemist-card"] button[aria-label="Close"]'));
    await waitJs('return !document.querySelector(\'[data-testid="alchemist-card"]\');');

    const at = { x: Math.round(words.img.x), y: Math.round(words.img.y) };
    await perform([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x: at.x, y: at.y, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    // The view's own listener on the picture ran first and took the double-click.
    const doubleClick = await waitJs('return window.__pictureDoubleClick ?? null;');
    assert.equal(doubleClick.prevented, true);
    assert.match(doubleClick.src, /^blob:/);

    await turnTo(sections[1].heading);
    await turn('Previous Page');
    await waitForSection(sections[0].heading);
    assert.deepEqual(await markers(), []);
  });
});
