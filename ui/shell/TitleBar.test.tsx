import { act, fireEvent, render, screen } from '@testing-library/react';
import { TitleBar } from './TitleBar';

const win = vi.hoisted(() => ({
  label: 'main',
  isFullscreen: vi.fn(),
  setFullscreen: vi.fn(() => Promise.resolve()),
  minimize: vi.fn(() => Promise.resolve()),
  close: vi.fn(() => Promise.resolve()),
}));

vi.mock('./bridge', () => ({
  currentWindow: () => win,
  dragRegion: { 'data-drag-region': '' },
}));

function button(action: string) {
  return screen.getByTestId('title-bar').querySelector(`[data-action="${action}"]`) as HTMLElement;
}

describe('TitleBar', () => {
  beforeEach(() => vi.clearAllMocks());

  test('marks the bar and the centre slot as drag regions, but not the title or buttons', () => {
    render(
      <TitleBar>
        <span>Moby.epub</span>
      </TitleBar>,
    );
    const bar = screen.getByTestId('title-bar');
    expect(bar).toHaveAttribute('data-drag-region');
    expect(screen.getByText('Moby.epub').parentElement).toHaveAttribute('data-drag-region');
    expect(screen.getByText('Moby.epub')).not.toHaveAttribute('data-drag-region');
    expect(button('close')).not.toHaveAttribute('data-drag-region');
  });

  test.each([
    [true, false],
    [false, true],
  ])('fullscreen toggle: asked %s, sets %s', async (current, next) => {
    win.isFullscreen.mockResolvedValueOnce(current);
    render(<TitleBar />);
    await act(async () => fireEvent.click(button('fullscreen')));
    expect(win.setFullscreen).toHaveBeenCalledWith(next);
  });

  test('a failed fullscreen query requests no change; minimize and close go to the window', async () => {
    win.isFullscreen.mockRejectedValueOnce(new Error('refused'));
    render(<TitleBar />);
    await act(async () => fireEvent.click(button('fullscreen')));
    expect(win.setFullscreen).not.toHaveBeenCalled();
    fireEvent.click(button('minimize'));
    fireEvent.click(button('close'));
    expect(win.minimize).toHaveBeenCalledTimes(1);
    expect(win.close).toHaveBeenCalledTimes(1);
  });
});
