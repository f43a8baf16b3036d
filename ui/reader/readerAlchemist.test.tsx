// What reaches the Alchemist from the reading screen: a snipped region with its verification, a
// snip that clears a selection or is only a click, and each page double-click as a new subject.
import { act, fireEvent, screen } from '@testing-library/react';
import { BookType } from '../shell/bookModel';
import { explain, analyze, sketchMock, verify, FLOWCHART, open, flush, panel, sketch, snip, pdfStub } from './readerAlchemistStage';

describe('the Alchemist on the reading screen', () => {
  test('a snip on a PDF page crops the rectangle from the canvas and analyses it; verification brings its sources', async () => {
    analyze.mockResolvedValue('**Overview**\nA diagram.');
    open(BookType.PDF);
    await flush();
    // Dragged up and to the left, partly over the grey margin left of the page.
    await snip([180, 150], [60, 100]);
    expect(pdfStub.crop).toHaveBeenCalledWith({ x: 0, y: 50, width: 120, height: 50 });
    expect(analyze).toHaveBeenCalledWith('data:image/jpeg;base64,AAAA', 'English');
    expect(panel()).toMatchObject({
      selectedText: 'Visual Analysis',
      analyzedImage: 'data:image/jpeg;base64,AAAA',
      explanation: '**Overview**\nA diagram.',
      isVisible: true,
      isLoading: false,
    });
    act(() => panel().onVerify());
    await flush();
    expect(verify).toHaveBeenCalledWith('**Overview**\nA diagram.', 'English');
    expect(panel().explanation).toBe('**Verdict**: TRUE');
    expect(panel().groundingMetadata?.groundingChunks?.[0].web?.uri).toBe('https://a.example/');
    // After a verification, Sketch draws the analysis, not the verdict.
    sketchMock.mockResolvedValue(FLOWCHART);
    act(() => sketch());
    await flush();
    expect(sketchMock).toHaveBeenCalledWith('**Overview**\nA diagram.', 'English');
  });

  test('a finished snip clears the earlier selection, whose text no later release takes back', async () => {
    analyze.mockResolvedValue('A diagram.');
    explain.mockResolvedValue('An explanation.');
    open(BookType.PDF);
    await flush();
    const words = document.createElement('span');
    words.textContent = 'How the engine turns';
    screen.getByTestId('pdf-canvas').after(words);
    const range = document.createRange();
    range.selectNodeContents(words);
    window.getSelection()!.addRange(range);
    fireEvent.mouseUp(words);
    await flush();
    expect(panel().selectedText).toBe('How the engine turns');

    await snip([200, 200], [300, 260]);
    expect(window.getSelection()!.toString()).toBe('');
    fireEvent.mouseUp(screen.getByTestId('pdf-canvas'));
    await flush();
    expect(panel()).toMatchObject({ selectedText: 'Visual Analysis', explanation: 'A diagram.' });
  });

  test('a click in snip mode without moving disarms the snip and asks nothing', async () => {
    open(BookType.PDF);
    await flush();
    await snip([300, 300], [300, 300]);
    expect(screen.queryByTestId('snip-overlay')).toBeNull();
    expect(pdfStub.crop).not.toHaveBeenCalled();
    expect(panel().isVisible).toBe(false);
  });

  test('every page double-click hands the panel a new subject with the notice, after Escape too', async () => {
    open(BookType.PDF);
    await flush();
    const notice = { selectedText: 'Visual Analysis', explanation: 'Full page analysis for PDF is coming soon. Try snipping a region!', isVisible: true };
    act(() => pdfStub.onDoubleClick!());
    expect(panel()).toMatchObject(notice);
    const first = panel().subjectNumber!;
    // The same notice again: only the subject's number tells the panel that it is a new one.
    act(() => pdfStub.onDoubleClick!());
    expect(panel()).toMatchObject(notice);
    expect(panel().subjectNumber).toBeGreaterThan(first);
    const second = panel().subjectNumber!;
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(panel().isVisible).toBe(false);
    act(() => pdfStub.onDoubleClick!());
    expect(panel()).toMatchObject(notice);
    expect(panel().subjectNumber).toBeGreaterThan(second);
    expect(analyze).not.toHaveBeenCalled();
  });
});
