import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SketchViewer, type SketchViewerProps } from './SketchViewer';
import { withSettings } from '../../test/testSettings';

// The renderer's parse counts one node per line after the first, which is enough for the size check.
const mermaid = vi.hoisted(() => ({
  initialize: vi.fn(),
  render: vi.fn(),
  mermaidAPI: {
    getDiagramFromText: async (code: string) => ({
      db: {
        getVertices: () =>
          new Map(
            code
              .split('\n')
              .slice(1)
              .map((line, i) => [String(i), line]),
          ),
      },
    }),
  },
}));
vi.mock('mermaid', () => ({ default: mermaid }));

const drawing = (label: string) => `<svg id="d"><g class="node"><text>${label}</text></g></svg>`;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(initial: Partial<SketchViewerProps> = {}, dark = false) {
  const onClose = vi.fn();
  let props: SketchViewerProps = { isVisible: true, onClose, sketch: 'graph TD\nA-->B', ...initial };
  let darkMode = dark;
  const view = render(withSettings(<SketchViewer {...props} />, { darkMode }));
  const update = (next: Partial<SketchViewerProps>, nextDark = darkMode) => {
    props = { ...props, ...next };
    darkMode = nextDark;
    view.rerender(withSettings(<SketchViewer {...props} />, { darkMode }));
  };
  return { onClose, update };
}

const zoomText = () => screen.getByTestId('sketch-zoom').textContent;
const press = (title: string, times = 1) => {
  for (let i = 0; i < times; i++) fireEvent.click(screen.getByTitle(title));
};

beforeEach(() => {
  mermaid.initialize.mockReset();
  mermaid.render.mockReset();
  mermaid.render.mockImplementation(async (_id: string, code: string) => ({ svg: drawing(code.split('\n')[1] ?? '') }));
});
afterEach(() => vi.restoreAllMocks());

describe('zoom and pan', () => {
  test.each([
    ['Zoom Out five times holds at the floor', () => press('Zoom Out', 5), '30%'],
    ['Zoom In runs up to the ceiling', () => press('Zoom In', 20), '250%'],
    ['a wheel turn away from the user zooms in', () => fireEvent.wheel(screen.getByTestId('sketch-viewer'), { deltaY: -100 }), '110%'],
    ['a wheel turn toward the user zooms out', () => fireEvent.wheel(screen.getByTestId('sketch-viewer'), { deltaY: 100 }), '90%'],
    ['a long wheel turn holds at the ceiling', () => fireEvent.wheel(screen.getByTestId('sketch-viewer'), { deltaY: -5000 }), '250%'],
  ])('%s', (_name, act, expected) => {
    setup();
    act();
    expect(zoomText()).toBe(expected);
  });

  test('Zoom In from 2.4 gives 2.5; the wheel stops the page from scrolling', () => {
    setup();
    const overlay = screen.getByTestId('sketch-viewer');
    fireEvent.wheel(overlay, { deltaY: -1400 });
    expect(zoomText()).toBe('240%');
    press('Zoom In');
    expect(zoomText()).toBe('250%');
    const wheel = new WheelEvent('wheel', { deltaY: 10, bubbles: true, cancelable: true });
    overlay.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(true);
  });

  test('dragging moves the card; Reset and reopening restore size and place', () => {
    const viewer = setup();
    const stage = screen.getByTestId('sketch-stage');
    const card = () => screen.getByTestId('sketch-card').style.transform;
    fireEvent.mouseDown(stage, { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseMove(stage, { clientX: 130, clientY: 80 });
    fireEvent.mouseUp(stage);
    fireEvent.mouseMove(stage, { clientX: 300, clientY: 300 });
    expect(card()).toBe('translate(30px, -20px) scale(1)');
    fireEvent.mouseDown(stage, { button: 2, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(stage, { clientX: 50, clientY: 50 });
    expect(card()).toBe('translate(30px, -20px) scale(1)');
    press('Zoom In');
    press('Reset');
    expect(card()).toBe('translate(0px, 0px) scale(1)');

    press('Zoom In', 2);
    fireEvent.mouseDown(stage, { button: 0, clientX: 0, clientY: 0 });
    fireEvent.mouseMove(stage, { clientX: 10, clientY: 10 });
    fireEvent.mouseLeave(stage);
    viewer.update({ isVisible: false });
    expect(screen.queryByTestId('sketch-viewer')).toBeNull();
    viewer.update({ isVisible: true });
    expect(zoomText()).toBe('100%');
    expect(card()).toBe('translate(0px, 0px) scale(1)');
  });
});

describe('closing', () => {
  test('Escape and the close button close only while shown', () => {
    const viewer = setup();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(viewer.onClose).toHaveBeenCalledTimes(2);
    fireEvent.keyDown(window, { key: 'Enter' });
    viewer.update({ isVisible: false });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(viewer.onClose).toHaveBeenCalledTimes(2);
  });
});

describe('rendering', () => {
  test('draws the sketch under the strict level in the colours of the theme, and again when the theme changes', async () => {
    const viewer = setup({ sketch: 'Some words first\ngraph TD\nLight' });
    await waitFor(() => expect(screen.getByTestId('sketch-host')).toHaveTextContent('Light'));
    const [id] = mermaid.render.mock.calls.find(([, code]) => code === 'graph TD\nLight')!;
    expect(id).toMatch(/^sketch-\d+$/);
    const light = mermaid.initialize.mock.calls.at(-1)![0];
    expect(light).toMatchObject({
      startOnLoad: false,
      theme: 'base',
      securityLevel: 'strict',
      themeVariables: { primaryColor: '#FBF9F4', lineColor: '#C5A065' },
    });
    const svg = screen.getByTestId('sketch-host').querySelector('svg')!;
    expect(svg.style.maxWidth).toBe('100%');
    expect((svg.querySelector('.node') as SVGElement).style.cursor).toBe('default');

    const before = mermaid.render.mock.calls.length;
    viewer.update({}, true);
    await waitFor(() => expect(mermaid.render.mock.calls.length).toBeGreaterThan(before));
    const dark = mermaid.initialize.mock.calls.at(-1)![0];
    expect(dark).toMatchObject({ securityLevel: 'strict', themeVariables: { primaryColor: '#2E2A28', lineColor: '#D4AF6A', clusterBkg: '#E8E4DC' } });
    expect(mermaid.render.mock.calls.at(-1)![0]).not.toBe(id);
  });

  test('a render that finishes after the sketch changed is dropped', async () => {
    const first = deferred<{ svg: string }>();
    const second = deferred<{ svg: string }>();
    mermaid.render.mockImplementationOnce(() => first.promise).mockImplementationOnce(() => second.promise);
    const viewer = setup({ sketch: 'graph TD\nOld' });
    await waitFor(() => expect(mermaid.render).toHaveBeenCalledTimes(1));
    viewer.update({ sketch: 'graph TD\nNew' });
    await act(async () => first.resolve({ svg: drawing('Old') }));
    await waitFor(() => expect(mermaid.render).toHaveBeenCalledTimes(2));
    expect(screen.getByTestId('sketch-host')).toBeEmptyDOMElement();
    await act(async () => second.resolve({ svg: drawing('New') }));
    expect(screen.getByTestId('sketch-host')).toHaveTextContent('New');
  });

  test('a render that fails after the sketch changed shows no error; one that fails for the shown sketch does', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const first = deferred<{ svg: string }>();
    mermaid.render.mockImplementationOnce(() => first.promise);
    const viewer = setup({ sketch: 'graph TD\nOld' });
    await waitFor(() => expect(mermaid.render).toHaveBeenCalledTimes(1));
    viewer.update({ sketch: 'graph TD\nNew' });
    await act(async () => first.reject(new Error('late')));
    await waitFor(() => expect(screen.getByTestId('sketch-host')).toHaveTextContent('New'));
    expect(error).not.toHaveBeenCalled();

    mermaid.render.mockRejectedValueOnce(new Error('Parse error'));
    viewer.update({ sketch: 'graph TD\nA--' });
    expect(await screen.findByText('Failed to render diagram')).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith('Sketch render error:', expect.any(Error));

    viewer.update({ sketch: 'graph TD\nRecovered' });
    await waitFor(() => expect(screen.getByTestId('sketch-host')).toHaveTextContent('Recovered'));
    expect(screen.queryByText('Failed to render diagram')).toBeNull();
  });

  test('a text with no flowchart is refused without reaching the renderer', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    setup({ sketch: 'I cannot reach the Alchemist at this moment.' });
    expect(await screen.findByText('Failed to render diagram')).toBeInTheDocument();
    expect(mermaid.render).not.toHaveBeenCalled();
  });

  test('the drawing is cleaned of scripts, handlers and links before it is shown', async () => {
    mermaid.render.mockResolvedValueOnce({
      svg:
        '<svg id="s" onload="window.hit=1"><script>window.hit=2</script><a href="javascript:alert(1)"><g class="node"><text>Linked</text></g></a>' +
        '<foreignObject><div><img src="x" onerror="window.hit=3"><span onclick="1">Label</span></div></foreignObject>' +
        '<set attributeName="href" to="javascript:alert(1)"/><use href="#marker"/><use href="https://evil.example/x.svg#y"/></svg>',
    });
    setup();
    await waitFor(() => expect(screen.getByTestId('sketch-host')).toHaveTextContent('Linked'));
    const host = screen.getByTestId('sketch-host');
    expect(host.querySelector('script, a, set')).toBeNull();
    expect([...host.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith('on'))).toEqual([]);
    expect(host.querySelector('img')).toBeNull();
    expect([...host.querySelectorAll('use')].map((u) => u.getAttribute('href'))).toEqual(['#marker', null]);
    expect(host).toHaveTextContent('Label');
  });

  test('a sketch of more nodes than are drawn is refused with its own message, before it is drawn', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const viewer = setup({ sketch: ['graph TD', ...Array.from({ length: 61 }, (_, i) => `N${i} --> N${i + 1}`)].join('\n') });
    expect(await screen.findByText('This sketch is too large to draw: it has more than 60 steps.')).toBeInTheDocument();
    expect(mermaid.render).not.toHaveBeenCalled();
    viewer.update({ sketch: 'graph TD\nSmall' });
    await waitFor(() => expect(screen.getByTestId('sketch-host')).toHaveTextContent('Small'));
  });
});
