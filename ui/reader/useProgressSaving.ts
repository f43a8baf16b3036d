// The reading screen's progress saving: one saver per opening, told every new place, halted for
// good when the view cannot show the book (its stored position then stays as it was).

import { useCallback, useEffect, useRef } from 'react';
import { invokeCommand } from '../shell/bridge';
import { PROGRESS_SAVE_DELAY_MS, ProgressSaver } from './progressSaver';

export function useProgressSaving(bookId: string, currentPage: number, totalPages: number) {
  // One timer, one save in flight, always the newest page index and count.
  const saverRef = useRef<ProgressSaver | null>(null);
  const viewFailedRef = useRef(false);
  const progressRef = useRef({ currentPage, totalPages });
  progressRef.current = { currentPage, totalPages };
  useEffect(() => {
    const id = bookId;
    const saver = new ProgressSaver(
      (values) => invokeCommand('update_progress', { id, currentPage: values.currentPage, totalPages: values.totalPages }),
      progressRef.current,
      PROGRESS_SAVE_DELAY_MS,
      id,
    );
    saverRef.current = saver;
    if (viewFailedRef.current) saver.halt();
    else saver.schedule();
    return () => {
      if (saverRef.current === saver) saverRef.current = null;
      saver.dispose();
    };
  }, [bookId]);
  useEffect(() => {
    saverRef.current?.update({ currentPage, totalPages });
  }, [currentPage, totalPages]);

  /** Saves what is waiting now. */
  const flush = useCallback(async () => {
    await saverRef.current?.flush();
  }, []);
  /** A book whose view cannot show it keeps its stored position: nothing is saved over it. */
  const haltForGood = useCallback(() => {
    viewFailedRef.current = true;
    saverRef.current?.halt();
  }, []);
  return { flush, haltForGood };
}
