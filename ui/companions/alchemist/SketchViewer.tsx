// The full-window overlay that shows the Alchemist's flowchart sketch in the reading theme, with
// zoom (wheel and buttons), pan by dragging, and Escape or the close button to leave it.

import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { Pen, RotateCcw, X, ZoomIn, ZoomOut } from 'lucide-react';
import { useSettings } from '../../shell/settings';
import { getTranslations } from '../../shell/translations';
import { SKETCH_NODE_LIMIT } from './sketchText';

export interface SketchViewerProps {
  isVisible: boolean;
  onClose: () => void;
  sketch?: string;
}

export const MIN_ZOOM = 0.3;
export const MAX_ZOOM = 2.5;
const ZOOM_STEP = 0.15;
const WHEEL_FACTOR = 0.001;
const RENDER_FAILED = 'Failed to render diagram';

const clampZoom = (zoom: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));

// The sketch drawing code loads on the first sketch shown, or earlier when asked.
const loadRenderer = () => import('./sketchRender');

/**
 * Starts loading the renderer, so that a sketch asked for now is drawn without the library's
 * start-up cost once its text arrives; resolves when it is loaded (never rejects).
 */
export function preloadSketchRenderer(): Promise<void> {
  return loadRenderer().then(
    () => undefined,
    () => undefined,
  );
}

const BAR_BUTTON =
  'p-1.5 rounded-full text-[#666] hover:text-[#2A2A2A] hover:bg-[#F0EFE9] dark:text-[#9A958D] dark:hover:text-[#E8E4DC] dark:hover:bg-[#3D3835] transition-colors';

export function SketchViewer({ isVisible, onClose, sketch }: SketchViewerProps) {
  const { darkMode, alchemistLanguage } = useSettings();
  const tooLarge = getTranslations(alchemistLanguage).alchemist.sketchTooLarge.replace('{limit}', String(SKETCH_NODE_LIMIT));
  const [zoom, setZoom] = useState(1);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [dragging, setDragging] = useState(false);
  const anchor = useRef({ x: 0, y: 0 });
  const [error, setError] = useState('');
  const overlay = useRef<HTMLDivElement>(null);
  const host = useRef<HTMLDivElement>(null);

  // Every showing starts at the natural size and place, without the last showing's error (reset
  // on hiding as well, so that a reopened viewer never shows it for a frame).
  useEffect(() => {
    setZoom(1);
    setOffset({ x: 0, y: 0 });
    setDragging(false);
    setError('');
  }, [isVisible]);

  useEffect(() => {
    if (!isVisible || !sketch) return;
    // A render that finishes after the sketch, the colours or the visibility changed is dropped.
    let current = true;
    setError('');
    host.current?.replaceChildren();
    loadRenderer()
      .then(({ renderSketch }) => renderSketch(sketch, darkMode))
      .then(
        (svg) => {
          if (!current || !host.current) return;
          svg.style.maxWidth = '100%';
          svg.style.height = 'auto';
          svg.style.display = 'block';
          svg.style.margin = '0 auto';
          // A tall drawing fits the stage at 100 % (stage margins and the card's inner space).
          svg.style.maxHeight = 'calc(100vh - 226px)';
          svg.querySelectorAll<SVGElement>('.node').forEach((node) => {
            node.style.transition = 'all 0.2s ease';
            node.style.cursor = 'default';
          });
          host.current.replaceChildren(svg);
        },
        (failure: unknown) => {
          if (!current) return;
          console.error('Sketch render error:', failure);
          // A sketch beyond what is drawn says so; anything else is a drawing that failed.
          setError(failure instanceof Error && failure.name === 'SketchTooLarge' ? tooLarge : RENDER_FAILED);
        },
      );
    return () => {
      current = false;
    };
  }, [isVisible, sketch, darkMode, tooLarge]);

  useEffect(() => {
    if (!isVisible) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [isVisible, onClose]);

  // The wheel zooms and scrolls nothing; a passive listener could not stop the scroll.
  useEffect(() => {
    const element = overlay.current;
    if (!isVisible || !element) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      setZoom((z) => clampZoom(z - event.deltaY * WHEEL_FACTOR));
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [isVisible]);

  if (!isVisible) return null;

  const startDrag = (event: MouseEvent) => {
    if (event.button !== 0) return;
    anchor.current = { x: event.clientX - offset.x, y: event.clientY - offset.y };
    setDragging(true);
  };
  const drag = (event: MouseEvent) => {
    if (!dragging) return;
    setOffset({ x: event.clientX - anchor.current.x, y: event.clientY - anchor.current.y });
  };
  const endDrag = () => setDragging(false);

  return (
    <div
      ref={overlay}
      data-testid="sketch-viewer"
      className="fixed inset-0 z-[200] flex items-center justify-center bg-[#F7F5F0]/[0.98] dark:bg-[#1A1816]/[0.98]"
    >
      <button
        type="button"
        aria-label="Close"
        onClick={() => onClose()}
        className="absolute top-6 right-6 z-10 rounded-full p-3 shadow-lg bg-white dark:bg-[#2E2A28] text-[#999] hover:text-[#2A2A2A] dark:text-[#9A958D] dark:hover:text-[#E8E4DC] transition-colors"
      >
        <X size={20} />
      </button>

      <div className="absolute top-6 left-6 z-10 flex items-center gap-1 rounded-full px-2 py-1 shadow-lg bg-white dark:bg-[#2E2A28]">
        <button type="button" title="Zoom Out" onClick={() => setZoom((z) => clampZoom(z - ZOOM_STEP))} className={BAR_BUTTON}>
          <ZoomOut size={16} />
        </button>
        <span data-testid="sketch-zoom" className="w-12 text-center font-mono text-xs text-[#666] dark:text-[#9A958D]">
          {Math.round(zoom * 100)}%
        </span>
        <button type="button" title="Zoom In" onClick={() => setZoom((z) => clampZoom(z + ZOOM_STEP))} className={BAR_BUTTON}>
          <ZoomIn size={16} />
        </button>
        <div className="mx-1 h-4 w-px bg-[#E5E0D8] dark:bg-[#3D3835]" />
        <button
          type="button"
          title="Reset"
          onClick={() => {
            setZoom(1);
            setOffset({ x: 0, y: 0 });
          }}
          className={BAR_BUTTON}
        >
          <RotateCcw size={16} />
        </button>
      </div>

      <div
        data-testid="sketch-stage"
        onMouseDown={startDrag}
        onMouseMove={drag}
        onMouseUp={endDrag}
        onMouseLeave={endDrag}
        className={`absolute inset-16 overflow-hidden flex items-center justify-center ${dragging ? 'cursor-grabbing' : 'cursor-grab'}`}
      >
        <div
          data-testid="sketch-card"
          style={{
            transform: `translate(${offset.x}px, ${offset.y}px) scale(${zoom})`,
            transition: 'transform 75ms ease-out',
          }}
          className="relative min-w-[500px] max-w-[90vw] select-none rounded-2xl border border-[#E5E0D8] dark:border-[#3D3835] bg-white dark:bg-[#2E2A28] px-16 py-12 shadow-2xl"
        >
          <svg aria-hidden="true" className="pointer-events-none absolute inset-0 h-full w-full rounded-2xl opacity-[0.02]">
            <filter id="sketch-paper-grain">
              <feTurbulence type="fractalNoise" baseFrequency="0.65" numOctaves={3} stitchTiles="stitch" />
            </filter>
            <rect width="100%" height="100%" filter="url(#sketch-paper-grain)" />
          </svg>
          {error ? (
            <div className="relative flex min-h-[300px] flex-col items-center justify-center gap-4">
              <Pen size={48} className="text-[#C5A065] opacity-50" />
              <p className="font-serif italic text-[#999] dark:text-[#9A958D]">{error}</p>
            </div>
          ) : (
            <div ref={host} data-testid="sketch-host" className="relative flex min-h-[300px] items-center justify-center" />
          )}
        </div>
      </div>

      <div className="absolute bottom-6 left-1/2 -translate-x-1/2 font-sans text-xs text-[#999] dark:text-[#9A958D]">
        Press <kbd className="mx-1 rounded border border-[#E5E0D8] dark:border-[#3D3835] bg-white dark:bg-[#2E2A28] px-1.5 py-0.5 font-mono">ESC</kbd> to close
      </div>
    </div>
  );
}
