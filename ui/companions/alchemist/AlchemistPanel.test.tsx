import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, test, vi } from 'vitest';
import { AlchemistPanel, type AlchemistPanelProps } from './AlchemistPanel';
import { withSettings } from '../../test/testSettings';

// The Sketch button starts loading the diagram renderer; jsdom gets a stand-in.
vi.mock('./sketchRender', () => ({ renderSketch: vi.fn() }));

function setup(initial: Partial<AlchemistPanelProps> = {}, language = 'English') {
  const handlers = { onCloseBook: vi.fn(), onExplain: vi.fn(), onSketch: vi.fn(), onVerify: vi.fn(), onExpandChange: vi.fn() };
  let props: AlchemistPanelProps = { selectedText: '', isLoading: false, isVisible: false, ...handlers, ...initial };
  const view = render(withSettings(<AlchemistPanel {...props} />, { alchemistLanguage: language }));
  const update = (next: Partial<AlchemistPanelProps>) => {
    props = { ...props, ...next };
    view.rerender(withSettings(<AlchemistPanel {...props} />, { alchemistLanguage: language }));
  };
  const card = () => screen.queryByTestId('alchemist-card');
  return { ...handlers, update, card };
}

describe('the card and its expansion', () => {
  test('a first selection in a fresh screen opens the card, asks once for an explanation, and shows the waiting line', () => {
    const panel = setup();
    expect(screen.getByRole('button', { name: /back to library/i })).toBeInTheDocument();
    expect(panel.card()).toBeNull();
    panel.update({ selectedText: 'the philosopher stone', isVisible: true });
    expect(panel.onExplain).toHaveBeenCalledTimes(1);
    expect(panel.card()).toHaveTextContent('"the philosopher stone"');
    panel.update({ isLoading: true });
    expect(panel.card()).toHaveTextContent('The alchemists are working...');
    expect(screen.queryByTitle('Sketch this concept')).toBeNull();
    expect(screen.queryByTitle('Consult The Inquisitor')).toBeNull();
    panel.update({ isLoading: false, explanation: 'An answer.' });
    expect(panel.card()).toHaveTextContent('An answer.');
    expect(panel.card()).toHaveTextContent('— The Alchemist');
    expect(panel.onExplain).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['a picture subject', { selectedText: 'Visual Analysis', isVisible: true }],
    ['a subject that already has an answer', { selectedText: 'words', isVisible: true, explanation: 'known' }],
    ['a subject whose answer is on its way', { selectedText: 'words', isVisible: true, isLoading: true }],
    ['a hidden panel', { selectedText: 'words', isVisible: false }],
  ])('no explanation is asked for %s', (_name, props) => {
    const panel = setup();
    panel.update(props);
    expect(panel.onExplain).not.toHaveBeenCalled();
  });

  test('closing keeps the card closed until the next answer, the next loading or the next selection', () => {
    const panel = setup({ selectedText: 'first', isVisible: true, explanation: 'held answer' });
    fireEvent.click(within(panel.card()!).getByRole('button', { name: 'Close' }));
    expect(panel.onExpandChange).toHaveBeenCalledWith(false);
    expect(panel.card()).toBeNull();
    panel.update({ loadingMessage: 'other' });
    expect(panel.card()).toBeNull();
    panel.update({ explanation: 'next answer' });
    expect(panel.card()).toHaveTextContent('next answer');

    fireEvent.click(within(panel.card()!).getByRole('button', { name: 'Close' }));
    panel.update({ isLoading: true });
    expect(panel.card()).not.toBeNull();

    fireEvent.click(within(panel.card()!).getByRole('button', { name: 'Close' }));
    panel.update({ isLoading: false, explanation: undefined, selectedText: 'second' });
    expect(panel.card()).toHaveTextContent('"second"');
    expect(panel.onExplain).toHaveBeenCalledTimes(1);
  });

  test('a new subject with the same fixed text opens the card again, after Close and after hiding', () => {
    const notice = 'Full page analysis for PDF is coming soon. Try snipping a region!';
    const panel = setup({ selectedText: 'Visual Analysis', isVisible: true, explanation: notice, subjectNumber: 1 });
    expect(panel.card()).toHaveTextContent(notice);
    fireEvent.click(within(panel.card()!).getByRole('button', { name: 'Close' }));
    expect(panel.card()).toBeNull();
    panel.update({ subjectNumber: 2 });
    expect(panel.card()).toHaveTextContent(notice);
    panel.update({ isVisible: false });
    panel.update({ isVisible: true, subjectNumber: 3 });
    expect(panel.card()).toHaveTextContent(notice);
    expect(panel.onExplain).not.toHaveBeenCalled();
  });

  test('hiding collapses the card and the pill stays', () => {
    const panel = setup({ selectedText: 'x', isVisible: true, explanation: 'answer' });
    panel.update({ isVisible: false });
    expect(panel.card()).toBeNull();
    // Shown again with the same answer: nothing changed that expands it.
    panel.update({ isVisible: true });
    expect(panel.card()).toBeNull();
    expect(screen.getByRole('button', { name: /back to library/i })).toBeInTheDocument();
  });

  test('subjects: a picture wins over text, a picture subject without a picture shows nothing', () => {
    const panel = setup({ selectedText: 'Visual Analysis', isVisible: true, explanation: 'about it' });
    expect(screen.queryByTestId('alchemist-subject')).toBeNull();
    expect(screen.queryByAltText('Analyzed Region')).toBeNull();
    panel.update({ analyzedImage: 'data:image/jpeg;base64,AAAA', selectedText: 'some text' });
    expect(screen.getByAltText('Analyzed Region')).toHaveAttribute('src', 'data:image/jpeg;base64,AAAA');
    expect(screen.queryByTestId('alchemist-subject')).toBeNull();
  });

  test('the buttons: Sketch gets its event; Inquisitor and close do not reach the page beneath', () => {
    const beneath = vi.fn();
    document.addEventListener('click', beneath);
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const panel = setup({ selectedText: 'x', isVisible: true, explanation: 'answer' });
    fireEvent.click(screen.getByTitle('Sketch this concept'));
    expect(panel.onSketch).toHaveBeenCalledWith(expect.objectContaining({ type: 'click' }));
    expect(beneath).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTitle('Consult The Inquisitor'));
    expect(panel.onVerify).toHaveBeenCalledWith();
    expect(log).toHaveBeenCalledWith('Inquisitor button clicked');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(beneath).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: /back to library/i }));
    expect(panel.onCloseBook).toHaveBeenCalledWith(expect.objectContaining({ type: 'click' }));
    document.removeEventListener('click', beneath);
    log.mockRestore();
  });
});

describe('the answer', () => {
  test('markup is rendered as text elements, never as page markup', () => {
    setup({
      selectedText: 'x',
      isVisible: true,
      explanation: '**Overview**\n• **Term** — <img src=x onerror="window.hit=1">\nplain <b>prose</b>',
    });
    const answer = screen.getByTestId('alchemist-answer');
    expect(within(answer).getByRole('heading', { name: 'Overview' })).toBeInTheDocument();
    expect(within(answer).getByText('Term').tagName).toBe('STRONG');
    expect(answer.querySelector('img, b')).toBeNull();
    expect(answer).toHaveTextContent('plain <b>prose</b>');
    expect(answer.textContent).not.toContain('*');
  });

  test('sources: http and https become new-context links, other addresses stay text, the heading shows for an empty list', () => {
    const panel = setup({
      selectedText: 'claim',
      isVisible: true,
      explanation: 'Verdict',
      groundingMetadata: {
        groundingChunks: [
          { web: { uri: 'https://one.example/page', title: 'One' } },
          { web: { uri: 'http://two.example/', title: '' } },
          { web: { uri: 'javascript:alert(1)', title: 'Evil' } },
          { web: { uri: 'relative/path', title: '' } },
          { web: { uri: 'https://[broken', title: '' } },
          { other: true },
        ],
      },
    });
    const sources = screen.getByTestId('alchemist-sources');
    expect(sources).toHaveTextContent("The Inquisitor's Findings");
    const links = within(sources).getAllByRole('link');
    expect(links.map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('target'), a.getAttribute('rel')])).toEqual([
      ['One', 'https://one.example/page', '_blank', 'noopener noreferrer'],
      ['two.example', 'http://two.example/', '_blank', 'noopener noreferrer'],
    ]);
    for (const text of ['Evil', 'relative/path', 'https://[broken']) expect(within(sources).getByText(text).closest('a')).toBeNull();

    panel.update({ groundingMetadata: { groundingChunks: [] } });
    expect(screen.getByTestId('alchemist-sources')).toHaveTextContent("The Inquisitor's Findings");
    expect(within(screen.getByTestId('alchemist-sources')).queryAllByRole('link')).toHaveLength(0);
    panel.update({ groundingMetadata: null });
    expect(screen.queryByTestId('alchemist-sources')).toBeNull();
  });

  test.each([
    ['عربي', 'rtl', true],
    ['Arabic', 'rtl', true],
    ['Saudi Arabic', 'auto', false],
    ['English', 'auto', false],
  ])('with the language %s the answer is laid out %s', (language, dir, right) => {
    setup({ selectedText: 'نص', isVisible: true, explanation: 'الخيمياء فن قديم' }, language);
    const answer = screen.getByTestId('alchemist-answer');
    expect(answer).toHaveAttribute('dir', dir);
    expect(answer.classList.contains('text-right')).toBe(right);
    expect(screen.getByTestId('alchemist-subject')).toHaveAttribute('dir', 'auto');
  });

  test('the Arabic table names the pill, the buttons, the sources and the signature', () => {
    setup({ selectedText: 'x', isVisible: true, explanation: 'y', groundingMetadata: { groundingChunks: [] } }, 'عربي');
    expect(screen.getByRole('button', { name: 'العودة للمكتبة' })).toBeInTheDocument();
    expect(screen.getByTitle('Sketch this concept')).toHaveTextContent('رسم تخطيطي');
    expect(screen.getByTitle('Consult The Inquisitor')).toHaveTextContent('المحقق');
    expect(screen.getByTestId('alchemist-sources')).toHaveTextContent('نتائج المحقق');
    expect(screen.getByTestId('alchemist-card')).toHaveTextContent('— الخيميائي');
    expect(screen.getByTestId('alchemist-card')).toHaveTextContent('الخيميائي');
  });
});
