// The front-end frame in the real program against the local stand-ins: sign-in, the window's
// fullscreen following the session, the session and the preferences across restarts, dark mode,
// right-to-left layout for Arabic, and sign-out.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { clickButtonWithText, flip, openPreferences, pageText, programRunner, signIn, submitSignIn, waitForFullscreen, waitForText } from './appFlows.mjs';
import { artifacts, controlServices, demo, freshDataHome } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';

describe('front-end frame', () => {
  const program = programRunner(freshDataHome('frame'));
  const restart = () => program.restart();
  const shot = (name) => program.session.screenshot(join(artifacts, `${name}.png`));
  const storage = (key) => program.session.execute('return localStorage.getItem(arguments[0]);', key);

  before(async () => {
    await controlServices('reset');
    await program.start();
  });
  after(() => program.stop());

  test('sign-in screen: a wrong password shows the inline error; the demo account enters the library in fullscreen', async () => {
    const { session } = program;
    await session.waitFor('#login-email', 20000);
    const text = await pageText(session);
    assert.match(text, /LECTERN/);
    assert.match(text, /Begin your journey into knowledge\./);
    assert.match(text, /ENTER LIBRARY/i);
    // No session: no title bar, and the window is out of fullscreen.
    assert.equal(await session.execute('return !!document.querySelector(\'[data-testid="title-bar"]\');'), false);
    await waitForFullscreen(session, program.windowId, false);
    const signUp = await session.execute(
      'const a = [...document.querySelectorAll("a")].find((x) => x.textContent.trim() === "Sign Up"); return a && [a.href, a.target];',
    );
    assert.deepEqual(signUp, ['http://127.0.0.1:8923/signup', '_blank']);
    await shot('frame-sign-in');

    await submitSignIn(session, demo.email, 'not-the-password');
    await session.waitFor('[role="alert"]');
    assert.equal(await session.text(await session.find('[role="alert"]')), 'Invalid login credentials');
    // The fields keep their contents, the button is usable again, and we are still signed out.
    assert.equal(await session.execute('return document.querySelector("#login-email").value;'), demo.email);
    await session.waitUntil('return !document.querySelector(\'form button[type="submit"]\').disabled;');
    assert.equal(await session.execute('return !!document.querySelector(arguments[0]);', LIBRARY), false);
    await shot('frame-sign-in-error');

    // Pressing the "Sign In" tab clears the error.
    await clickButtonWithText(session, 'SIGN IN');
    await session.waitUntil('return !document.querySelector(\'[role="alert"]\');');

    await signIn(session, demo);
    await waitForFullscreen(session, program.windowId, true);
    const library = await pageText(session);
    assert.match(library, /PRIVATE COLLECTION/);
    assert.match(library, /Your shelves are bare/);
    assert.ok(await session.find('[data-testid="title-bar"]'));
    await shot('frame-main');
  });

  test('the session survives a restart', async () => {
    await restart();
    const { session } = program;
    await session.waitFor(LIBRARY, 20000);
    assert.equal(await session.execute('return !!document.querySelector("#login-email");'), false);
    await waitForFullscreen(session, program.windowId, true);
  });

  test('preferences: dark mode, Arabic right to left, 60 Hz and AI off are applied at once and kept across a restart', async () => {
    const { session } = program;
    await session.waitFor(LIBRARY);
    await openPreferences(session);
    assert.match(await pageText(session), /Tailor your reading environment/);
    await shot('frame-preferences-light');

    await flip(session, 'Dark Mode', 'true');
    await session.waitUntil('return document.documentElement.classList.contains("dark");');
    assert.equal(await storage('darkMode'), 'true');
    // The colours ease over 300 ms: wait for the final ones.
    await session.waitUntil('return getComputedStyle(document.querySelector(arguments[0])).backgroundColor === "rgb(26, 24, 22)";', 5000, LIBRARY);
    await session.waitUntil('return getComputedStyle(document.querySelector(\'[data-testid="title-bar"]\')).backgroundColor === "rgb(26, 24, 22)";');
    await shot('frame-preferences-dark');

    await flip(session, 'Neural Engine', 'false');
    assert.equal(await storage('aiEnabled'), 'false');
    await clickButtonWithText(session, '60 HZ');
    assert.equal(await storage('refreshRate'), '60');

    await session.click(await session.find('select option[value="عربي"]'));
    await session.waitUntil('return document.querySelector(arguments[0]).dir === "rtl";', 5000, LIBRARY);
    assert.equal(await storage('alchemistLanguage'), 'عربي');
    assert.match(await pageText(session), /التفضيلات/);
    // The title bar follows the screen's direction: its buttons sit at the left end.
    const closeX = await session.execute('return document.querySelector(\'[data-action="close"]\').getBoundingClientRect().left;');
    const minimizeX = await session.execute('return document.querySelector(\'[data-action="minimize"]\').getBoundingClientRect().left;');
    assert.ok(closeX < 200 && closeX < minimizeX, `close at ${closeX}, minimize at ${minimizeX}`);
    // The document takes the language's direction and language at once.
    assert.deepEqual(await session.execute('return [document.documentElement.dir, document.documentElement.lang];'), ['rtl', 'ar']);
    await shot('frame-preferences-arabic-dark');

    await restart();
    const again = program.session;
    // The pre-paint script painted the dark background and set the direction; the store, which
    // reads the stored settings before its first render, keeps both.
    assert.equal(await again.execute('return document.documentElement.style.backgroundColor;'), 'rgb(26, 24, 22)');
    assert.equal(await again.execute('return document.documentElement.dir;'), 'rtl');
    await again.waitFor(LIBRARY, 20000);
    await again.waitUntil('return document.documentElement.classList.contains("dark");', 5000);
    await again.waitUntil('return document.querySelector(arguments[0]).dir === "rtl";', 5000, LIBRARY);
    await openPreferences(again);
    const state = await again.execute(`return {
      language: document.querySelector('[data-testid="preferences-card"] select').value,
      dark: document.querySelectorAll('[role="switch"]')[1].getAttribute('aria-checked'),
      ai: document.querySelectorAll('[role="switch"]')[0].getAttribute('aria-checked'),
      hz60: [...document.querySelectorAll('[data-testid="preferences-card"] button[aria-pressed]')][0].getAttribute('aria-pressed'),
    };`);
    assert.deepEqual(state, { language: 'عربي', dark: 'true', ai: 'false', hz60: 'true' });

    // Back to the defaults for what follows: English, light, AI on, 120 Hz.
    await again.click(await again.find('select option[value="English"]'));
    await again.waitUntil('return document.querySelector(arguments[0]).dir === "ltr";', 5000, LIBRARY);
    await flip(again, 'Dark Mode', 'false');
    await flip(again, 'Neural Engine', 'true');
    await clickButtonWithText(again, '120 HZ');
    await again.waitUntil('return !document.documentElement.classList.contains("dark");');
    assert.deepEqual(await again.execute('return ["darkMode", "aiEnabled", "refreshRate", "alchemistLanguage"].map((k) => localStorage.getItem(k));'), [
      'false',
      'true',
      '120',
      'English',
    ]);
  });

  test('sign-out returns to the sign-in screen, leaves fullscreen and stays signed out after a restart', async () => {
    const { session } = program;
    await session.waitFor(LIBRARY);
    await waitForFullscreen(session, program.windowId, true);
    await clickButtonWithText(session, 'Account');
    await session.waitFor('[data-testid="account-menu"]');
    await waitForText(session, demo.email);
    await clickButtonWithText(session, 'Sign Out');
    await session.waitFor('#login-email');
    await waitForFullscreen(session, program.windowId, false);
    // A fresh sign-in screen: empty fields, no error.
    assert.deepEqual(await session.execute('return [document.querySelector("#login-email").value, !!document.querySelector(\'[role="alert"]\')];'), [
      '',
      false,
    ]);

    await restart();
    await program.session.waitFor('#login-email', 20000);
    await waitForFullscreen(program.session, program.windowId, false);
  });
});
