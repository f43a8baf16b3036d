import { act, fireEvent, render, screen } from '@testing-library/react';
import { NotificationToast } from './NotificationToast';

describe('NotificationToast', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test('asks to close 5,000 ms after it was shown', () => {
    const onClose = vi.fn();
    render(<NotificationToast message="Book deleted" type="success" onClose={onClose} />);
    act(() => vi.advanceTimersByTime(4999));
    expect(onClose).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('a new onClose restarts the full time; a new message alone does not', () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<NotificationToast message="one" type="success" onClose={first} />);
    act(() => vi.advanceTimersByTime(3000));
    rerender(<NotificationToast message="two" type="error" onClose={second} />);
    expect(screen.getByText('two')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(4999));
    expect(first).not.toHaveBeenCalled();
    expect(second).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(second).toHaveBeenCalledTimes(1);
    expect(first).not.toHaveBeenCalled();

    const same = vi.fn();
    rerender(<NotificationToast message="three" type="success" onClose={same} />);
    act(() => vi.advanceTimersByTime(3000));
    rerender(<NotificationToast message="four" type="success" onClose={same} />);
    act(() => vi.advanceTimersByTime(2000));
    expect(same).toHaveBeenCalledTimes(1);
  });

  test('the close button closes at once and the cancelled timer never fires after removal', () => {
    const onClose = vi.fn();
    const { unmount } = render(<NotificationToast message="Login failed" type="error" onClose={onClose} />);
    fireEvent.click(screen.getByRole('button'));
    expect(onClose).toHaveBeenCalledTimes(1);
    unmount();
    act(() => vi.advanceTimersByTime(10000));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['error', 'bg-[#FFF0F0]', 'border-[#C41E3A]'],
    ['success', 'bg-[#FDFCFB]', 'border-[#C5A065]'],
    ['info', 'bg-[#FDFCFB]', 'border-[#C5A065]'],
  ])('%s look', (type, background, border) => {
    render(<NotificationToast message="m" type={type} onClose={() => undefined} />);
    const box = screen.getByRole('status');
    expect(box).toHaveClass(background, border);
  });
});
