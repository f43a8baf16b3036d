import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { SketchViewer, type SketchViewerProps } from './SketchViewer';
import { pending } from '../../test/pending';
import { withSettings } from '../../test/testSettings';

// The layout is placed on the page in the tests; a test may hold or fail it.
const place = vi.hoisted(() => vi.fn());
vi.mock('../shared/placeOffThread', () => ({ placeOffThread: place }));
import { placeGraph, type PlacementRequest } from '../shared/graphPlacement';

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

// The drawing code loads before the tests, so that no test's time goes to loading it.
beforeAll(async () => {
  await import('./sketchRender');
});

beforeEach(() => {
  place.mockReset();
  place.mockImplementation(async (request: PlacementRequest) => placeGraph(request));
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
  // The drawing is laid out on the page in the tests; a busy machine gives it time.
  const LATE = { timeout: 5000 };
  const host = () => screen.getByTestId('sketch-host');
  const fill = () => host().querySelector('.node rect, .node polygon, .node ellipse')?.getAttribute('fill');

  test('draws the sketch in the colours of the theme, and again when the theme changes', async () => {
    const viewer = setup({ sketch: 'Some words first\ngraph TD\nLight --> Dark' });
    await waitFor(() => expect(host()).toHaveTextContent('LightDark'), LATE);
    expect(fill()).toBe('#FBF9F4');
    const svg = host().querySelector('svg')!;
    expect(svg.style.maxWidth).toBe('100%');
    expect((svg.querySelector('.node') as SVGElement).style.cursor).toBe('default');
    expect(svg.querySelector('line')?.getAttribute('marker-end')).toBe(`url(#${svg.id}-arrow)`);

    viewer.update({}, true);
    await waitFor(() => expect(fill()).toBe('#2E2A28'), LATE);
    // Each drawing's arrowheads have ids of their own.
    expect(host().querySelector('svg')!.id).not.toBe(svg.id);
  });

  test('a drawing that finishes after the sketch changed is dropped', async () => {
    const first = pending<[number, number][]>();
    place.mockImplementationOnce(() => first.promise);
    const viewer = setup({ sketch: 'graph TD\nOld' });
    await waitFor(() => expect(place).toHaveBeenCalledTimes(1), LATE);
    viewer.update({ sketch: 'graph TD\nNew' });
    await waitFor(() => expect(host()).toHaveTextContent('New'), LATE);
    await act(async () => first.resolve([[50, 30]]));
    expect(host()).toHaveTextContent('New');
    expect(host()).not.toHaveTextContent('Old');
  });

  test('a drawing that fails after the sketch changed shows no error; one that fails for the shown sketch does', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const first = pending<[number, number][]>();
    place.mockImplementationOnce(() => first.promise);
    const viewer = setup({ sketch: 'graph TD\nOld' });
    await waitFor(() => expect(place).toHaveBeenCalledTimes(1), LATE);
    viewer.update({ sketch: 'graph TD\nNew' });
    await act(async () => first.reject(new Error('late')));
    await waitFor(() => expect(host()).toHaveTextContent('New'), LATE);
    expect(error).not.toHaveBeenCalled();

    place.mockRejectedValueOnce(new Error('the layout failed'));
    viewer.update({ sketch: 'graph TD\nBroken' });
    expect(await screen.findByText('Failed to render diagram', {}, LATE)).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith('Sketch render error:', expect.any(Error));

    viewer.update({ sketch: 'graph TD\nRecovered' });
    await waitFor(() => expect(host()).toHaveTextContent('Recovered'), LATE);
    expect(screen.queryByText('Failed to render diagram')).toBeNull();
  });

  test.each([
    ['a failure text', 'I cannot reach the Alchemist at this moment.'],
    ['a flowchart of no node', 'graph TD\n%% nothing here'],
  ])('%s is refused without being laid out', async (_, sketch) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    setup({ sketch });
    expect(await screen.findByText('Failed to render diagram', {}, LATE)).toBeInTheDocument();
    expect(place).not.toHaveBeenCalled();
  });

  test('labels are drawn as text only: markup in them makes no element and runs nothing', async () => {
    const hit = vi.fn();
    (window as unknown as { hit: typeof hit }).hit = hit;
    setup({
      sketch:
        'graph TD\nA["<img src=x onerror=window.hit()>Linked"] --> B["<script>window.hit()</script><a href=\'javascript:window.hit()\'>Label</a>"]\n' +
        'B -->|<b onclick=window.hit()>goes</b>| C[url#40;x#41; and<br>more]',
    });
    await waitFor(() => expect(host()).toHaveTextContent('Linked'), LATE);
    expect(host().querySelector('img, script, a, foreignObject, b')).toBeNull();
    expect([...host().querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => n.startsWith('on'))).toEqual([]);
    expect([...host().querySelectorAll('.node')].map((node) => node.textContent)).toEqual(['Linked', 'Label', 'url(x) andmore']);
    expect(host().querySelector('.edgeLabel')).toHaveTextContent('goes');
    await act(async () => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(hit).not.toHaveBeenCalled();
  });

  test('a sketch of more nodes than are drawn is refused with its own message, before it is laid out', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const viewer = setup({ sketch: ['graph TD', ...Array.from({ length: 61 }, (_, i) => `N${i} --> N${i + 1}`)].join('\n') });
    expect(await screen.findByText('This sketch is too large to draw: it has more than 60 steps.', {}, LATE)).toBeInTheDocument();
    expect(place).not.toHaveBeenCalled();
    viewer.update({ sketch: 'graph TD\nSmall' });
    await waitFor(() => expect(host()).toHaveTextContent('Small'), LATE);
  });
});
