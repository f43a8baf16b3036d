// The back-end stand-in's AI routes as the real page reaches them: under the page policy and
// across origins, with the signed-in session's token, a picture drawn in the page and the
// allowance refusal.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { programRunner, signIn } from './appFlows.mjs';
import { controlServices, demo, freshDataHome, services } from './harness.mjs';

const app = programRunner(freshDataHome('ai-routes'));
before(async () => {
  await controlServices('reset');
  await app.start();
  await signIn(app.session, demo);
});
after(async () => {
  await app.stop();
  await controlServices('reset', services.backend);
});

// Posts a JSON body from the page with the session's token; resolves {status, body}.
function postFromPage(path, body) {
  return app.session.evaluate(
    `const [url, body] = args;
     const key = Object.keys(localStorage).find((k) => k.endsWith('-auth-token'));
     const token = JSON.parse(localStorage.getItem(key)).access_token;
     if (body.image === 'CANVAS') {
       const canvas = document.createElement('canvas');
       canvas.width = 8;
       canvas.height = 8;
       canvas.getContext('2d').fillRect(0, 0, 4, 4);
       body.image = canvas.toDataURL('image/png').split(',')[1];
     }
     const response = await fetch(url, {
       method: 'POST',
       headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
       body: JSON.stringify(body),
     });
     return { status: response.status, body: await response.text() };`,
    `${services.backend}${path}`,
    body,
  );
}

test('the page reaches /illuminate and /archivist, and the allowance refusal', async () => {
  const picture = await postFromPage('/illuminate', { prompt: '\nAnalyze this image.\n', image: 'CANVAS' });
  assert.equal(picture.status, 200, picture.body);
  assert.match(JSON.parse(picture.body).text, /This is a PNG picture of \d+ bytes/);

  const verified = await postFromPage('/illuminate', { prompt: '\nVerify this claim using Google Search:\n"x"\n', grounding: true });
  assert.ok(JSON.parse(verified.body).grounding_metadata.groundingChunks.length > 0);

  const extraction = await postFromPage('/archivist', {
    prompt: '\nCONTEXT: Processing page(s) 2.\n',
    page_text: '[PAGE 2]\nMara crossed the Salt Bridge.',
    book_title: 'Salt',
  });
  assert.equal(extraction.status, 200, extraction.body);
  const parsed = JSON.parse(JSON.parse(extraction.body).text);
  assert.deepEqual(
    parsed.newCharacters.map((c) => c.name),
    ['Mara'],
  );
  assert.deepEqual(
    parsed.newLocations.map((l) => l.name),
    ['Salt Bridge'],
  );

  await controlServices({ ai: { dailyAllowance: 0 } }, services.backend);
  assert.equal((await postFromPage('/illuminate', { prompt: 'x' })).status, 429);
});
