// The reading screen's fullscreen look: asked of the window, and ended when the window leaves
// fullscreen some other way.

import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { currentWindow } from '../shell/bridge';

/** Whether the screen has the fullscreen look, and the toggle of the fullscreen button. */
export function useFullscreenLook(rootRef: RefObject<HTMLElement | null>, onEnter: () => void): [boolean, () => Promise<void>] {
  const [isFullscreen, setIsFullscreen] = useState(false);
  const fullscreenRef = useRef(isFullscreen);
  fullscreenRef.current = isFullscreen;
  const onEnterRef = useRef(onEnter);
  onEnterRef.current = onEnter;

  // The button does what it shows: it asks the window for the look it offers (the window may
  // already be fullscreen since sign-in, so asking for its opposite would change nothing visible).
  const toggle = useCallback(async () => {
    const entering = !fullscreenRef.current;
    try {
      await currentWindow().setFullscreen(entering);
      setIsFullscreen(entering);
      if (entering) onEnterRef.current();
    } catch (error) {
      console.error('Failed to toggle fullscreen', error);
      if (document.fullscreenElement) {
        document.exitFullscreen?.()?.catch((reason: unknown) => console.error('Failed to toggle fullscreen', reason));
        setIsFullscreen(false);
      } else {
        rootRef.current?.requestFullscreen?.()?.catch((reason: unknown) => console.error('Failed to toggle fullscreen', reason));
        setIsFullscreen(true);
      }
    }
  }, [rootRef]);

  // A window taken out of fullscreen some other way (the window manager, a key) ends the look.
  useEffect(() => {
    if (!isFullscreen) return;
    const check = () => {
      currentWindow()
        .isFullscreen()
        .then((fullscreen) => {
          if (!fullscreen && !document.fullscreenElement) setIsFullscreen(false);
        })
        .catch(() => undefined);
    };
    window.addEventListener('resize', check);
    return () => window.removeEventListener('resize', check);
  }, [isFullscreen]);

  return [isFullscreen, toggle];
}
