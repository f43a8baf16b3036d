// The page's side of the native bridge: named commands with JSON arguments, shell events,
// the file dialog and the current window. The native host injects `__LECTERN_IPC__` into the
// main frame of the app's own origin only; everything here goes through it.

export interface IpcEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface NativeIpc {
  invoke(command: string, args: unknown): Promise<unknown>;
  addListener(event: string, handler: (event: IpcEvent<unknown>) => void): number;
  removeListener(id: number): void;
  /** Takes the one handler told when the web process's memory passes its limit (see memoryPressure). */
  claimMemoryPressure?(handler: () => void): boolean;
}

declare global {
  interface Window {
    __LECTERN_IPC__?: NativeIpc;
  }
}

function ipc(): NativeIpc {
  const native = window.__LECTERN_IPC__;
  if (!native) throw new Error('The native bridge is not available in this page');
  return native;
}

/** Sends a named native command; resolves with its JSON result, rejects with its error text. */
export function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return ipc().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to a shell event; resolves with the function that ends the subscription. */
export async function listenEvent<T = unknown>(event: string, handler: (event: IpcEvent<T>) => void): Promise<() => void> {
  const native = ipc();
  const handlerId = native.addListener(event, handler as (event: IpcEvent<unknown>) => void);
  try {
    await native.invoke('plugin:event|listen', { event, handler: handlerId });
  } catch (error) {
    native.removeListener(handlerId);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    native.removeListener(handlerId);
    void native.invoke('plugin:event|unlisten', { event, eventId: handlerId }).catch(() => undefined);
  };
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

/** The native file-open dialog: the chosen path (a list when `multiple`), or null when cancelled. */
export function openFileDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokeCommand<string | string[] | null>('plugin:dialog|open', { options });
}

export interface AppWindow {
  label: string;
  isFullscreen(): Promise<boolean>;
  setFullscreen(fullscreen: boolean): Promise<void>;
  minimize(): Promise<void>;
  close(): Promise<void>;
}

function windowCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invokeCommand<T>(`plugin:window|${command}`, { label: 'main', ...args });
}

const mainWindow: AppWindow = {
  label: 'main',
  isFullscreen: () => windowCommand<boolean>('is_fullscreen'),
  setFullscreen: (value: boolean) => windowCommand<void>('set_fullscreen', { value }),
  minimize: () => windowCommand<void>('minimize'),
  close: () => windowCommand<void>('close'),
};

/** The window this page runs in. */
export function currentWindow(): AppWindow {
  return mainWindow;
}

/**
 * The attribute that marks an element as the window's drag region: a press there, moved with the
 * button held, moves the window; a double press toggles maximize. Only the element itself counts,
 * not its children. Spread it onto the element: `{...dragRegion}`.
 */
export const dragRegion = { 'data-drag-region': '' } as const;
