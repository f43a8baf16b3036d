import { pageEndedMessage, takePageEndedNotice } from './pageEnded';

describe('a page started again after its process ended', () => {
  test.each([
    ['crashed', 'The page stopped unexpectedly and was started again. Your place in the book was kept.'],
    ['memory', 'The page ran out of memory and was started again. Your place in the book was kept.'],
    ['<b>x</b>', 'The page was ended and was started again. Your place in the book was kept.'],
  ])('says why (%s) once, and its address is put back', (why, message) => {
    window.history.replaceState(null, '', `/index.html?page-ended=${encodeURIComponent(why)}`);
    expect(takePageEndedNotice()).toBe(message);
    expect(window.location.search).toBe('');
    expect(window.location.pathname).toBe('/index.html');
    expect(takePageEndedNotice()).toBeNull();
    expect(pageEndedMessage(why)).toBe(message);
  });
});
