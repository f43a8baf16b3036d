// The web process's watch on its own memory, as the app hears it: the page's bridge hands each
// notice to the one handler claimed here as the app starts, before any book is open, and from here
// it goes to whoever listens (a PDF page still being drawn gives up).

type Listener = () => void;
const listeners = new Set<Listener>();

function tell(): void {
  for (const listener of Array.from(listeners)) {
    try {
      listener();
    } catch (error) {
      console.error('Error on memory pressure:', error);
    }
  }
}

/** Takes the bridge's memory notices for the app; false without a bridge or once taken. */
export function claimMemoryPressure(native = window.__LECTERN_IPC__): boolean {
  return native?.claimMemoryPressure?.(tell) ?? false;
}

/** Calls `listener` at each notice until the function returned is called. */
export function onMemoryPressure(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
