// The Alchemist's answers on the reading screen: fixed and failed answers that Verify does not
// send, the allowance, late answers, AI switched off and the sketches kept per page.
import { act, fireEvent, screen } from '@testing-library/react';
import { BookType } from '../shell/bookModel';
import {
  explain,
  analyze,
  sketchMock,
  verify,
  FLOWCHART,
  open,
  flush,
  panel,
  sketch,
  pending,
  selectSheetText,
  doubleClickPicture,
  snip,
  seen,
  pdfStub,
  epubStub,
  selectSheetTextOnPdf,
} from './readerAlchemistStage';

describe('the Alchemist’s answers on the reading screen', () => {
  // Every fixed text, the client's and the screen's own, shown for a picture subject.
  const fixedAnswers: [string, () => void][] = [
    ...[
      "Please sign in to use The Alchemist's features.",
      'The Alchemist is currently unavailable. Please try again later.',
      'I cannot reach the Alchemist at this moment.',
      'I cannot see the page clearly.',
      'Please sign in to verify claims.',
      'I cannot verify this right now.',
      'I cannot reach the verification service.',
    ].map((text): [string, () => void] => [text, () => analyze.mockResolvedValue(text)]),
    ['The Alchemist could not process this request.', () => analyze.mockResolvedValue('The Alchemist could not process this request.')],
    ["RATE_LIMITED (the picture path's own text)", () => analyze.mockRejectedValue(new Error('RATE_LIMITED'))],
    ['an empty answer', () => analyze.mockResolvedValue('')],
  ];
  test.each(fixedAnswers)('a picture answered with %s is not sent to the Inquisitor', async (_name, arrange) => {
    arrange();
    open(BookType.EPUB);
    await doubleClickPicture();
    act(() => panel().onVerify());
    await flush();
    expect(verify).not.toHaveBeenCalled();
    expect(panel().explanation).toBe('Please generate a new analysis to verify.');
    // Asking again still sends nothing: the screen's own text is no claim either.
    act(() => panel().onVerify());
    await flush();
    expect(verify).not.toHaveBeenCalled();
  });

  test.each([
    ['a page double-click', async () => act(() => pdfStub.onDoubleClick!())],
    [
      'a snip beside the page with no picture cut',
      async () => {
        pdfStub.crop.mockResolvedValue(undefined);
        await snip([200, 200], [300, 260]);
      },
    ],
    [
      'a region whose cut fails',
      async () => {
        pdfStub.crop.mockRejectedValue(new Error('tainted'));
        await snip([200, 200], [300, 260]);
      },
    ],
    [
      'a verification that failed',
      async () => {
        analyze.mockResolvedValue('A diagram.');
        verify.mockResolvedValueOnce({ text: 'I cannot verify this right now.', groundingMetadata: null });
        await snip([200, 200], [300, 260]);
        act(() => panel().onVerify());
        await flush();
        verify.mockClear();
      },
    ],
  ])('after %s, Verify sends nothing', async (_name, arrange) => {
    open(BookType.PDF);
    await flush();
    await arrange();
    await flush();
    act(() => panel().onVerify());
    await flush();
    expect(verify).not.toHaveBeenCalled();
    expect(panel().explanation).toBe('Please generate a new analysis to verify.');
  });

  test.each([
    [
      'explanation',
      BookType.TEXT,
      () => explain.mockRejectedValue(new Error('RATE_LIMITED')),
      async () => {
        await selectSheetText();
        act(() => panel().onExplain());
      },
      "Today's allowance of AI requests is used up. It renews tomorrow.",
    ],
    [
      'picture',
      BookType.EPUB,
      () => analyze.mockRejectedValue(new Error('RATE_LIMITED')),
      () => doubleClickPicture(),
      "Today's allowance of AI requests is used up. It renews tomorrow.",
    ],
    [
      'region',
      BookType.PDF,
      () => analyze.mockRejectedValue(new Error('RATE_LIMITED')),
      () => snip([200, 200], [300, 260]),
      "Today's allowance of AI requests is used up. It renews tomorrow.",
    ],
    [
      'verification',
      BookType.TEXT,
      () => verify.mockRejectedValue(new Error('RATE_LIMITED')),
      async () => {
        await selectSheetText();
        act(() => panel().onVerify());
      },
      "Today's allowance of AI requests is used up. It renews tomorrow.",
    ],
    [
      'sketch',
      BookType.TEXT,
      () => sketchMock.mockRejectedValue(new Error('RATE_LIMITED')),
      async () => {
        await selectSheetText();
        act(() => sketch());
      },
      "Today's allowance of AI requests is used up. It renews tomorrow.",
    ],
    [
      'explanation (other failures keep their text)',
      BookType.TEXT,
      () => explain.mockRejectedValue(new Error('boom')),
      async () => {
        await selectSheetText();
        act(() => panel().onExplain());
      },
      'The ink is blotted; I cannot read this.',
    ],
    [
      'region (other failures keep their text)',
      BookType.PDF,
      () => analyze.mockRejectedValue(new Error('boom')),
      () => snip([200, 200], [300, 260]),
      'I cannot see clearly enough to describe this region.',
    ],
  ])('a spent allowance on the %s path is named', async (_name, type, arrange, act_, text) => {
    arrange();
    open(type);
    await flush();
    await act_();
    await flush();
    expect(panel()).toMatchObject({ explanation: text, isLoading: false, isVisible: true });
  });

  test('the used-up allowance is named in the interface language', async () => {
    analyze.mockRejectedValue(new Error('RATE_LIMITED'));
    localStorage.setItem('alchemistLanguage', 'Español');
    open(BookType.EPUB);
    await doubleClickPicture();
    expect(panel().explanation).toBe('Se ha agotado el cupo diario de solicitudes de IA. Se renueva mañana.');
  });

  test.each([
    ['a region that could not be read', () => analyze.mockRejectedValue(new Error('boom'))],
    ['a region answered with a failure text', () => analyze.mockResolvedValue('I cannot reach the Alchemist at this moment.')],
    ['a spent allowance', () => analyze.mockRejectedValue(new Error('RATE_LIMITED'))],
  ])('after %s, Sketch sends nothing and says why', async (_name, arrange) => {
    arrange();
    open(BookType.PDF);
    await flush();
    await snip([200, 200], [300, 260]);
    await flush();
    act(() => sketch());
    await flush();
    expect(sketchMock).not.toHaveBeenCalled();
    expect(panel().explanation).toBe('Please generate a new analysis to sketch.');
  });

  test("a sketch answered with the client's failure text says it in the panel and opens no viewer", async () => {
    sketchMock.mockResolvedValueOnce('The Alchemist is currently unavailable. Please try again later.');
    open(BookType.TEXT);
    await selectSheetText();
    act(() => sketch());
    await flush();
    expect(seen.viewer!.isVisible).toBe(false);
    expect(panel()).toMatchObject({ explanation: 'The Alchemist is currently unavailable. Please try again later.', isLoading: false });
  });

  test.each([
    ["the client's failure text", () => sketchMock.mockResolvedValueOnce('I cannot reach the Alchemist at this moment.')],
    ['a refusal', () => sketchMock.mockRejectedValueOnce(new Error('RATE_LIMITED'))],
    ['no text at all', () => sketchMock.mockResolvedValueOnce(undefined as unknown as string)],
  ])('a sketch that came back with %s is not kept: the next Sketch asks again and keeps the drawing', async (_name, arrange) => {
    analyze.mockResolvedValue('A diagram.');
    open(BookType.EPUB);
    await doubleClickPicture();
    arrange();
    act(() => sketch());
    await flush();
    expect(panel().isLoading).toBe(false);
    sketchMock.mockResolvedValueOnce(FLOWCHART);
    act(() => sketch());
    await flush();
    expect(sketchMock).toHaveBeenCalledTimes(2);
    // Now the page holds a sketch: a picture subject shows it without asking.
    act(() => sketch());
    await flush();
    expect(sketchMock).toHaveBeenCalledTimes(2);
  });

  test('an answer that arrives after a newer subject neither replaces its answer nor ends its waiting line', async () => {
    const first = pending<string>();
    const second = pending<string>();
    explain.mockReturnValueOnce(first.promise);
    analyze.mockReturnValueOnce(second.promise);
    open(BookType.EPUB);
    act(() => epubStub.props!.onSelection!('cfi', { window: { getSelection: () => ({ toString: () => '  azoth  ' }) } as unknown as Window }));
    await flush();
    expect(panel().selectedText).toBe('azoth');
    act(() => panel().onExplain());
    await flush();
    await doubleClickPicture('blob:plate');
    first.resolve('About azoth.');
    await flush();
    expect(panel()).toMatchObject({ selectedText: 'Visual Analysis', explanation: undefined, isLoading: true });
    second.resolve('About the plate.');
    await flush();
    expect(panel()).toMatchObject({ explanation: 'About the plate.', isLoading: false });
  });

  test('an answer that arrives after the book was closed changes nothing', async () => {
    const late = pending<string>();
    analyze.mockReturnValueOnce(late.promise);
    const { unmount } = open(BookType.EPUB);
    await doubleClickPicture();
    const shown = panel();
    unmount();
    late.resolve('Too late.');
    await flush();
    expect(seen.panel).toBe(shown);
    expect(console.error).not.toHaveBeenCalled();
  });

  test('with AI switched off no selection, picture, page double-click or snip reaches the Alchemist', async () => {
    localStorage.setItem('aiEnabled', 'false');
    open(BookType.TEXT);
    await selectSheetText();
    expect(panel().isVisible).toBe(false);
    expect(panel().selectedText).toBe('');
    const epub = open(BookType.EPUB);
    act(() => epubStub.props!.onSelection!('cfi', { window: { getSelection: () => ({ toString: () => 'azoth' }) } as unknown as Window }));
    await doubleClickPicture();
    expect(panel().isVisible).toBe(false);
    epub.unmount();
    open(BookType.PDF);
    await flush();
    act(() => pdfStub.onDoubleClick!());
    expect(screen.queryAllByTitle('The Alchemist')).toEqual([]);
    expect(panel().isVisible).toBe(false);
    expect(analyze).not.toHaveBeenCalled();
  });

  test("sketches are kept per page: a picture subject shows its page's sketch, a text selection asks anew", async () => {
    analyze.mockResolvedValue('A diagram.');
    sketchMock.mockResolvedValue(FLOWCHART);
    open(BookType.PDF);
    await flush();
    await snip([200, 200], [300, 260]);
    const sketchNow = async () => {
      act(() => sketch());
      await flush();
      return sketchMock.mock.calls.length;
    };
    const turn = async (title: string) => {
      fireEvent.click(screen.getAllByTitle(title).find((b) => b.tagName === 'BUTTON')!);
      await flush();
    };
    const viewer = () => [seen.viewer!.isVisible, seen.viewer!.sketch];
    expect(await sketchNow()).toBe(1);
    expect(viewer()).toEqual([true, FLOWCHART]);
    act(() => seen.viewer!.onClose());
    expect(viewer()).toEqual([false, undefined]);
    await turn('Next Page');
    expect(viewer()).toEqual([false, undefined]);
    expect(await sketchNow()).toBe(2); // the second page has none yet
    await turn('Previous Page');
    // Coming back reopens the first page's sketch; Sketch shows it without asking.
    expect(viewer()).toEqual([true, FLOWCHART]);
    expect(await sketchNow()).toBe(2);
    await selectSheetTextOnPdf('Nigredo');
    expect(await sketchNow()).toBe(3);
    expect(sketchMock).toHaveBeenLastCalledWith('Nigredo', 'English');
  });
});
