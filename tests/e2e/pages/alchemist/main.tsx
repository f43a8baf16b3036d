// A page that shows the Alchemist panel and the sketch viewer on their own, for checks and
// figures in the real browser engine. It is built only by the tests and benchmarks.
import '../../../../ui/index.css';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { AlchemistPanel, type AlchemistPanelProps } from '../../../../ui/companions/alchemist/AlchemistPanel';
import { SketchViewer, preloadSketchRenderer } from '../../../../ui/companions/alchemist/SketchViewer';
import { SettingsContext, applyDarkClass, type Settings } from '../../../../ui/shell/settings';

const root = createRoot(document.getElementById('root')!);
const violations: string[] = [];
document.addEventListener('securitypolicyviolation', (event) => {
  violations.push(`${event.violatedDirective} ${event.blockedURI}`);
});

function settings(language: string, dark: boolean): Settings {
  const none = () => undefined;
  return {
    refreshRate: '120',
    setRefreshRate: none,
    aiEnabled: true,
    setAiEnabled: none,
    alchemistLanguage: language,
    setAlchemistLanguage: none,
    darkMode: dark,
    setDarkMode: none,
  };
}

const none = () => undefined;

function draw(language: string, dark: boolean, panel: Partial<AlchemistPanelProps> | null, sketch: string | null) {
  applyDarkClass(dark);
  root.render(
    <SettingsContext.Provider value={settings(language, dark)}>
      {panel ? (
        <AlchemistPanel selectedText="" onCloseBook={none} onExplain={none} onSketch={none} onVerify={none} isLoading={false} isVisible {...panel} />
      ) : null}
      <SketchViewer isVisible={sketch !== null} onClose={none} sketch={sketch ?? undefined} />
    </SettingsContext.Provider>,
  );
}

// A chain of zero-delay timers that keeps the longest gap between two of them: the longest time
// in which the page could not run anything else (the engine has no long-task API).
function stallWatch() {
  let longest = 0;
  let last = performance.now();
  let ticking = true;
  const tick = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (ticking) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  return {
    stop() {
      ticking = false;
      return Math.max(longest, performance.now() - last);
    },
  };
}

const host = () => document.querySelector('[data-testid="sketch-host"]');
// A drawing that failed, or a sketch refused as too large to draw.
const failed = () => /Failed to render diagram|too large to draw/.test(document.body.innerText);

declare global {
  interface Window {
    alchemistPage: unknown;
  }
}

window.alchemistPage = {
  violations,
  /** Shows the panel; resolves with the milliseconds of the synchronous render and of the layout after it. */
  showPanel(panel: Partial<AlchemistPanelProps>, language = 'English', dark = false) {
    const start = performance.now();
    flushSync(() => draw(language, dark, panel, null));
    const rendered = performance.now();
    void document.body.offsetHeight;
    return { render: rendered - start, layout: performance.now() - rendered };
  },
  /** Loads the diagram renderer; resolves with the time taken and the longest stall. */
  async preload() {
    const watch = stallWatch();
    const start = performance.now();
    await preloadSketchRenderer();
    return { total: performance.now() - start, longest: watch.stop() };
  },
  /**
   * Shows a sketch and resolves once it is drawn or has failed, with the time taken and the
   * longest stretch in which the page could not run anything else.
   */
  async showSketch(sketch: string, dark = false) {
    flushSync(() => draw('English', dark, null, null));
    await new Promise((r) => setTimeout(r, 50));
    const watch = stallWatch();
    const start = performance.now();
    flushSync(() => draw('English', dark, null, sketch));
    while (!host()?.querySelector('svg') && !failed()) {
      if (performance.now() - start > 20000) throw new Error('the sketch neither drew nor failed');
      await new Promise((r) => setTimeout(r, 5));
    }
    const total = performance.now() - start;
    return { total, longest: watch.stop(), drawn: !!host()?.querySelector('svg'), failed: failed(), nodes: host()?.querySelectorAll('.node').length ?? 0 };
  },
  hide() {
    draw('English', false, null, null);
  },
};
