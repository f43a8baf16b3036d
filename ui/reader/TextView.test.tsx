import { act, render, screen } from '@testing-library/react';
import { TextView, companionText } from './TextView';
import { WHOLE_LAYOUT_CHARS, WHOLE_TEXT_CHARS } from './textLayout';
import { streamText } from './textStream';

const prose = (chars: number) => 'A line of a long text book, ending in a line break.\n'.repeat(Math.ceil(chars / 52)).slice(0, chars);

describe('TextView', () => {
  beforeEach(() => {
    // jsdom lays nothing out: each drawn block is 1000 px high, the view 900 px.
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.dataset.item ? 1000 : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(900);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(1200);
  });
  afterEach(() => vi.restoreAllMocks());

  test('a text up to the threshold is laid out whole, in one block', () => {
    const text = prose(WHOLE_LAYOUT_CHARS);
    render(<TextView title="Short.txt" text={text} scale={1.75} isFullscreen={false} />);
    expect(screen.getByTestId('text-body').textContent).toBe(text);
    expect(screen.queryByTestId('text-track')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Short.txt' })).toBeInTheDocument();
  });

  // A text past the threshold would be laid out in one long task: it is drawn a few blocks at a
  // time, while the companions still get the whole of one they are handed whole.
  test.each([WHOLE_LAYOUT_CHARS + 2_000, WHOLE_TEXT_CHARS])('a text of %i characters is laid out around the view', (chars) => {
    const text = prose(chars);
    render(<TextView title="Middling.txt" text={text} scale={1.75} isFullscreen={false} />);
    const shown = screen.getByTestId('text-body').textContent!;
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.length).toBeLessThan(text.length);
    expect(text.startsWith(shown)).toBe(true);
    expect(Number(screen.getByTestId('text-track').dataset.blocks)).toBeGreaterThan(1);
    expect(screen.getByRole('heading', { name: 'Middling.txt' })).toBeInTheDocument();
    expect(companionText(text)).toBe(text);
  });

  test('a longer text has only the blocks near the view in the page, the title first', () => {
    const text = prose(5_000_000);
    render(<TextView title="Corpus.txt" text={text} scale={1.75} isFullscreen={false} />);
    const body = screen.getByTestId('text-body');
    expect(body.textContent!.length).toBeGreaterThan(0);
    expect(body.textContent!.length).toBeLessThan(40_000);
    expect(text.startsWith(body.textContent!)).toBe(true);
    expect(screen.getByRole('heading', { name: 'Corpus.txt' })).toBeInTheDocument();
    expect(Number(screen.getByTestId('text-track').dataset.blocks)).toBeGreaterThan(1000);
  });

  test('a text still arriving shows its opening at once, and the rest joins the column below it', async () => {
    const text = prose(3_000_000);
    const pauses: (() => void)[] = [];
    const source = streamText(new TextEncoder().encode(text), { firstBytes: 200_000, pause: () => new Promise<void>((resolve) => pauses.push(resolve)) });
    render(<TextView title="Arriving.txt" text={source} scale={1} isFullscreen={false} />);
    const body = screen.getByTestId('text-body');
    const track = screen.getByTestId('text-track');
    const opening = body.textContent!;
    expect(opening.length).toBeGreaterThan(0);
    expect(text.startsWith(opening)).toBe(true);
    const blocksAtFirst = Number(track.dataset.blocks);
    expect(blocksAtFirst).toBeLessThan(110);
    const heightAtFirst = parseFloat(track.style.height);
    while (!source.complete) {
      await act(async () => {
        pauses.shift()?.();
        await new Promise((resolve) => setTimeout(resolve, 20));
      });
    }
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(Number(track.dataset.blocks)).toBeGreaterThan(1000);
    expect(body.textContent).toBe(opening);
    // The rest's height was estimated from its bytes: the column is about as tall as it was.
    expect(Math.abs(parseFloat(track.style.height) - heightAtFirst) / heightAtFirst).toBeLessThan(0.05);
    expect(companionText(source)).toBe(text.slice(0, WHOLE_TEXT_CHARS));
  });

  test('a text whose file changed between its first part and its whole is laid out anew from the whole', async () => {
    const before = prose(400_000);
    // Shorter than the first part: none of its blocks may stay.
    const after = 'The file as it is now.\n'.repeat(2_000);
    let arrive!: (bytes: Uint8Array) => void;
    const whole = new Promise<Uint8Array>((resolve) => (arrive = resolve));
    const first = new TextEncoder().encode(before).subarray(0, 100_000);
    const source = streamText(first, { whole, wholeBytes: 400_000, pause: () => new Promise((resolve) => setTimeout(resolve, 0)) });
    render(<TextView title="Changing.txt" text={source} scale={1} isFullscreen={false} />);
    expect(before.startsWith(screen.getByTestId('text-body').textContent!)).toBe(true);
    await act(async () => {
      arrive(new TextEncoder().encode(after));
      await source.done;
      await new Promise((resolve) => setTimeout(resolve, 50));
    });
    const shown = screen.getByTestId('text-body').textContent!;
    expect(shown.length).toBeGreaterThan(0);
    expect(after.startsWith(shown)).toBe(true);
    expect(Number(screen.getByTestId('text-track').dataset.blocks)).toBe(source.parts.blockCount);
    expect(companionText(source)).toBe(after.slice(0, WHOLE_TEXT_CHARS));
  });

  test('the companions get the whole of a short text and the opening of a long one', () => {
    expect(companionText('short')).toBe('short');
    const long = prose(WHOLE_TEXT_CHARS * 3);
    expect(companionText(long)).toBe(long.slice(0, WHOLE_TEXT_CHARS));
  });
});
