// Tells the window shell the page's theme, which it keeps so that the window's first frames at the
// next start, before the page exists, are painted in it too. Nothing happens outside the program.
export function keepWindowTheme(dark: boolean): void {
  const native = window.__LECTERN_IPC__;
  if (!native) return;
  native
    .invoke('plugin:window|set_theme', { label: 'main', theme: dark ? 'dark' : 'light' })
    .catch((error: unknown) => console.error('Failed to keep the window theme:', error));
}
