// Caps the page-wide frame scheduler at a target rate by wrapping window.requestAnimationFrame.

declare global {
  interface Window {
    /** The browser's own frame scheduler, saved the first time a wrapper is installed. */
    originalRequestAnimationFrame?: typeof window.requestAnimationFrame;
  }
}

/**
 * Installs a wrapper that lets a frame callback run only when more than one interval of `fps`
 * has passed; 120 or more restores the browser's own scheduler.
 */
export function FrameRateLimiter(fps: number): void {
  if (fps >= 120) {
    if (window.originalRequestAnimationFrame) {
      window.requestAnimationFrame = window.originalRequestAnimationFrame;
    }
    return;
  }

  const interval = 1000 / fps;
  let mark = performance.now();

  if (!window.originalRequestAnimationFrame) {
    window.originalRequestAnimationFrame = window.requestAnimationFrame;
  }

  window.requestAnimationFrame = (callback: FrameRequestCallback): number => {
    const original = window.originalRequestAnimationFrame!;
    return original.call(window, (timestamp: number) => {
      const elapsed = timestamp - mark;
      if (elapsed > interval) {
        // Keep the mark on the grid of intervals that began at installation.
        mark = timestamp - (elapsed % interval);
        callback(timestamp);
      } else {
        window.requestAnimationFrame(callback);
      }
    });
  };
}
