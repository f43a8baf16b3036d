import { fireEvent, render, screen } from '@testing-library/react';
import { PdfPageView } from './PdfPageView';

// pdf.js itself is never loaded here: the document stays pending, which is all the drag needs.
vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: {},
  getDocument: () => ({ promise: new Promise(() => undefined), destroy: () => Promise.resolve() }),
  TextLayer: class {},
}));

function renderView() {
  const onNext = vi.fn();
  const onPrev = vi.fn();
  render(
    <PdfPageView
      url="blob:doc"
      pageIndex={0}
      scale={1.75}
      onPageChange={() => undefined}
      onTotalPages={() => undefined}
      onDoubleClick={() => undefined}
      isFullscreen={false}
      onNext={onNext}
      onPrev={onPrev}
    />,
  );
  const container = screen.getByTestId('pdf-view');
  const layer = container.querySelector('.textLayer') as HTMLElement;
  return { container, layer, onNext, onPrev };
}

afterEach(() => window.getSelection()?.removeAllRanges());

describe('PdfPageView dragging', () => {
  test('a press on the text layer leaves selection on, so words can be selected by dragging', () => {
    const { container, layer } = renderView();
    fireEvent.mouseDown(layer, { button: 0, clientX: 50, clientY: 50 });
    expect(container.style.userSelect).toBe('');
    fireEvent.mouseUp(layer, { clientX: 60, clientY: 50 });
  });

  test('a press outside the text layer switches selection off until release', () => {
    const { container } = renderView();
    fireEvent.mouseDown(container, { button: 0, clientX: 50, clientY: 50 });
    expect(container.style.userSelect).toBe('none');
    fireEvent.mouseUp(container, { clientX: 50, clientY: 50 });
    expect(container.style.userSelect).toBe('');
  });

  test.each([
    [100, null],
    [101, 'prev'],
    [-101, 'next'],
  ])('a horizontal drag of %s px turns %s', (travel, turn) => {
    const { container, onNext, onPrev } = renderView();
    fireEvent.mouseDown(container, { button: 0, clientX: 300, clientY: 50 });
    fireEvent.mouseMove(container, { clientX: 300 + travel, clientY: 50 });
    fireEvent.mouseUp(container, { clientX: 300 + travel, clientY: 50 });
    expect(onPrev).toHaveBeenCalledTimes(turn === 'prev' ? 1 : 0);
    expect(onNext).toHaveBeenCalledTimes(turn === 'next' ? 1 : 0);
  });

  test('a drag that ends with text selected turns no page', () => {
    const { container, layer, onPrev } = renderView();
    layer.textContent = 'some words';
    fireEvent.mouseDown(layer, { button: 0, clientX: 300, clientY: 50 });
    const range = document.createRange();
    range.selectNodeContents(layer);
    window.getSelection()?.addRange(range);
    fireEvent.mouseUp(container, { clientX: 500, clientY: 50 });
    expect(onPrev).not.toHaveBeenCalled();
  });
});
