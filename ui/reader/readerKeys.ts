// The reading screen's keys (pageModel's keyAction says what each does), heard on the window.

import { useEffect, useRef } from 'react';
import { keyAction } from './pageModel';

export interface ReaderKeyState {
  snipArmed: boolean;
  alchemistVisible: boolean;
  lensActive: boolean;
  /** The sketch viewer is open: it hears Escape itself. */
  sketchShown: boolean;
  /** The view has a bitmap for the lens to magnify. */
  lensCanMagnify: boolean;
  disarmSnip: () => void;
  hideAlchemist: () => void;
  setLensActive: (active: boolean) => void;
}

export function useReaderKeys(state: ReaderKeyState) {
  const stateRef = useRef(state);
  stateRef.current = state;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = stateRef.current;
      // Escape over a sketch closes the sketch viewer, which listens for it itself.
      if (event.key === 'Escape' && now.sketchShown && !now.snipArmed) return;
      const action = keyAction({ type: event.type === 'keyup' ? 'keyup' : 'keydown', key: event.key, repeat: event.repeat }, now);
      // A key the screen acts on does not also type into the page box (or any other field).
      if (action && event.type === 'keydown') event.preventDefault();
      if (action === 'disarmSnip') now.disarmSnip();
      else if (action === 'hideAlchemist') now.hideAlchemist();
      else if (action === 'lensOff') now.setLensActive(false);
      else if (action === 'lensOn' && now.lensCanMagnify) now.setLensActive(true);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKey);
    };
  }, []);
}
