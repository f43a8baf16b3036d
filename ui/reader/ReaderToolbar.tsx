// The reading screen's toolbar (paging, the page box, the lens, zoom, the companions and
// fullscreen) and the paging zones at the page's sides.

import type { KeyboardEvent as ReactKeyboardEvent } from 'react';
import { Archive, ChevronLeft, ChevronRight, FlaskConical, Map as MapIcon, Maximize2, Minimize2, Minus, Plus, RotateCcw, Search } from 'lucide-react';
import { RESET_SCALE, canGoNext, canGoPrev, parsePageEntry, toolbarLayout, zoomIn, zoomOut, zoomPercent } from './pageModel';
import type { ReadingPlace, ViewOffer } from './readingView';

const TOOL_BUTTON =
  'flex shrink-0 items-center gap-2 whitespace-nowrap px-3 py-2 rounded-md text-sm text-[#2A2A2A] dark:text-[#E8E4DC] hover:bg-[#F0EFE9] dark:hover:bg-[#2E2A28] disabled:opacity-30 disabled:cursor-not-allowed transition-colors';
const DIVIDER = 'w-px h-6 shrink-0 bg-[#E5E0D8] dark:bg-[#3D3835] mx-2';

export interface ReaderToolbarProps {
  offer: ViewOffer;
  aiEnabled: boolean;
  place: ReadingPlace;
  /** The book turns forward to the left. */
  rtl: boolean;
  onTurnNext: () => void;
  onTurnPrev: () => void;
  onGoTo: (index: number) => void;
  lensActive: boolean;
  onToggleLens: () => void;
  scale: number;
  onScale: (change: (scale: number) => number) => void;
  isFullscreen: boolean;
  onToggleFullscreen: () => void;
  onAlchemist: () => void;
  onCartographer: () => void;
  onArchivist: () => void;
}

export function ReaderToolbar(props: ReaderToolbarProps) {
  const { offer, place, rtl, lensActive, scale, isFullscreen } = props;
  const tools = toolbarLayout(offer, props.aiEnabled);
  const pageIndex = place.index;
  const totalPages = place.total;

  const handlePageBoxKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') return;
    const field = event.currentTarget;
    const index = parsePageEntry(field.value, totalPages);
    if (index === null) {
      field.value = String(pageIndex + 1);
      return;
    }
    props.onGoTo(index);
    field.blur();
  };

  return (
    <div
      data-testid="reader-toolbar"
      className="relative z-[120] h-16 shrink-0 grid grid-cols-[minmax(max-content,1fr)_auto_minmax(max-content,1fr)] gap-3 items-center px-4 bg-[#FDFCFB] dark:bg-[#1A1816] border-t border-[#E5E0D8] dark:border-[#3D3835]"
    >
      <div className="flex items-center justify-start">
        {tools.paging ? (
          <>
            {/* In a right-to-left book the left button turns forward. */}
            <div className={`flex items-center ${rtl ? 'flex-row-reverse' : ''}`}>
              <button type="button" title="Previous Page" className={TOOL_BUTTON} onClick={props.onTurnPrev} disabled={!canGoPrev(offer, pageIndex)}>
                {rtl ? <ChevronRight size={18} /> : <ChevronLeft size={18} />}
              </button>
              <button type="button" title="Next Page" className={TOOL_BUTTON} onClick={props.onTurnNext} disabled={!canGoNext(offer, pageIndex, totalPages)}>
                {rtl ? <ChevronLeft size={18} /> : <ChevronRight size={18} />}
              </button>
            </div>
            <div className={DIVIDER} />
            <label className="flex shrink-0 items-center gap-2 whitespace-nowrap font-sans text-xs text-[#666] dark:text-[#9A958D]">
              <span className="tracking-widest">PAGE</span>
              <input
                key={pageIndex}
                aria-label="Page number"
                type="text"
                defaultValue={String(pageIndex + 1)}
                onKeyDown={handlePageBoxKey}
                onBlur={(event) => {
                  event.currentTarget.value = String(pageIndex + 1);
                }}
                className="w-12 text-center rounded border border-[#E5E0D8] dark:border-[#3D3835] bg-transparent py-1 text-[#2A2A2A] dark:text-[#E8E4DC] select-text"
              />
              {place.count !== 'exact' ? (
                <span data-testid="page-total" data-counting="true" title="Still counting the pages">
                  / {place.count === 'estimate' ? `~${totalPages}` : '…'}
                </span>
              ) : (
                <span data-testid="page-total">/ {totalPages}</span>
              )}
            </label>
            <div className={DIVIDER} />
            <button
              type="button"
              title="The Lens (Hold M)"
              aria-pressed={lensActive}
              disabled={!offer.magnify}
              onClick={props.onToggleLens}
              className={`${TOOL_BUTTON} ${lensActive ? '!bg-[#C5A065] !text-white' : ''}`}
            >
              <Search size={16} />
              <span>Lens</span>
            </button>
          </>
        ) : null}
      </div>

      <div className="flex items-center justify-center gap-1">
        {tools.zoom ? (
          <>
            <button type="button" title="Zoom Out" className={TOOL_BUTTON} onClick={() => props.onScale(zoomOut)}>
              <Minus size={16} />
            </button>
            <span data-testid="zoom-level" className="w-14 shrink-0 text-center font-sans text-sm text-[#2A2A2A] dark:text-[#E8E4DC]">
              {zoomPercent(scale)}
            </span>
            <button type="button" title="Zoom In" className={TOOL_BUTTON} onClick={() => props.onScale(zoomIn)}>
              <Plus size={16} />
            </button>
            <button type="button" title="Reset Zoom" className={TOOL_BUTTON} onClick={() => props.onScale(() => RESET_SCALE)}>
              <RotateCcw size={16} />
            </button>
          </>
        ) : null}
      </div>

      <div className="flex items-center justify-end gap-1">
        {tools.alchemist ? (
          <button type="button" title="The Alchemist" className={TOOL_BUTTON} onClick={props.onAlchemist}>
            <FlaskConical size={16} className="text-[#C5A065]" />
            <span className="font-display">Alchemist</span>
          </button>
        ) : null}
        {tools.cartographer ? (
          <button type="button" title="The Cartographer" className={TOOL_BUTTON} onClick={props.onCartographer}>
            <MapIcon size={16} className="text-[#C5A065]" />
            <span className="font-display">The Cartographer</span>
          </button>
        ) : null}
        {tools.archivist ? (
          <button type="button" title="The Archivist" className={TOOL_BUTTON} onClick={props.onArchivist}>
            <Archive size={16} className="text-[#C5A065]" />
            <span className="font-display">Archivist</span>
          </button>
        ) : null}
        <div className={DIVIDER} />
        <button type="button" title="Toggle Fullscreen" className={TOOL_BUTTON} onClick={props.onToggleFullscreen}>
          {isFullscreen ? <Minimize2 size={16} /> : <Maximize2 size={16} />}
        </button>
      </div>
    </div>
  );
}

/** A side of the page that turns it when clicked; in a right-to-left book the left one turns forward. */
export function PagingZone({ side, forward, onTurn }: { side: 'left' | 'right'; forward: boolean; onTurn: () => void }) {
  const left = side === 'left';
  return (
    <div
      title={forward ? 'Next Page' : 'Previous Page'}
      onClick={(event) => {
        event.stopPropagation();
        onTurn();
      }}
      className={`group absolute top-0 bottom-0 z-20 w-[15%] cursor-pointer flex items-center ${
        left ? 'left-0 justify-start bg-gradient-to-r' : 'right-0 justify-end bg-gradient-to-l'
      } from-transparent to-transparent hover:from-white/10`}
    >
      <span
        className={`mx-4 text-white/70 opacity-0 transition-all duration-300 group-hover:opacity-100 ${
          left ? '-translate-x-2 group-hover:translate-x-0' : 'translate-x-2 group-hover:translate-x-0'
        }`}
      >
        {left ? <ChevronLeft size={32} /> : <ChevronRight size={32} />}
      </span>
    </div>
  );
}
