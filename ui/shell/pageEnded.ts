// When the page's web process ends, the host loads the page again with the reason in its address
// ("?page-ended=crashed"): the reader is told, and the address is put back as it was.

export function pageEndedMessage(why: string): string {
  const what = why === 'memory' ? 'ran out of memory' : why === 'crashed' ? 'stopped unexpectedly' : 'was ended';
  return `The page ${what} and was started again. Your place in the book was kept.`;
}

/** The notice for a page started again after its process ended, once; null otherwise. */
export function takePageEndedNotice(): string | null {
  const why = new URLSearchParams(window.location.search).get('page-ended');
  if (why === null) return null;
  window.history.replaceState(null, '', window.location.pathname);
  return pageEndedMessage(why);
}
