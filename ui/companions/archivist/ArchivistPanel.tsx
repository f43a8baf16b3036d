// The Archivist's side panel on the reading screen: the open book's story bible in five tabs of
// cards, with a search, the indexer's status and progress, the story-so-far recap and the
// faction network. It owns the background indexer, so it stays mounted while hidden and then
// draws nothing.

import { lazy, Suspense, useEffect, useRef, useState, type MouseEvent } from 'react';
import {
  Archive as ArchiveIcon,
  BookOpen,
  Building2,
  ChevronLeft,
  ChevronRight,
  CircleCheck,
  Clock,
  LoaderCircle,
  MapPin,
  Search,
  TriangleAlert,
  Users,
  X,
  Zap,
  type LucideIcon,
} from 'lucide-react';
import { isRateLimited } from '../../services/aiClient';
import { aiFailureText } from '../../services/aiFailureText';
import { generateRecap } from '../../services/archivistService';
import { isRightToLeft } from '../../shell/isRightToLeft';
import { useSettings } from '../../shell/settings';
import { getTranslations } from '../../shell/translations';
import { CharacterCard } from './CharacterCard';
import { ContinuityNoteCard } from './ContinuityNoteCard';
import { uniqueKeys } from './entryValues';
import { FactionCard } from './FactionCard';
import { GrowingList } from './GrowingList';
import { LocationCard } from './LocationCard';
import { useSideOverflow } from './tabOverflow';
import { TimelineEventCard } from './TimelineEventCard';
import { useArchivistIndexer } from './useArchivistIndexer';
import { filterVisibleEntries, type VisibleEntries } from './visibleEntries';

export { filterVisibleEntries } from './visibleEntries';

// The graph view and its layout are loaded when a network is first opened, not at start-up.
const FactionNetwork = lazy(() => import('./FactionNetwork'));

export interface ArchivistPanelProps {
  isVisible: boolean;
  onClose: () => void;
  bookId: string;
  bookTitle: string;
  /** The reader's page, 1-based. */
  currentPageNumber: number;
  totalPages: number;
  getPageContent: (pageNumber: number) => Promise<string>;
  /** Asks the reading screen to go to a 1-based page. */
  onNavigate: (pageNumber: number) => void;
}

export type ArchivistTab = 'characters' | 'factions' | 'locations' | 'timeline' | 'notes';

const TABS: { id: ArchivistTab; icon: LucideIcon; list: keyof VisibleEntries }[] = [
  { id: 'characters', icon: Users, list: 'characters' },
  { id: 'factions', icon: Building2, list: 'factions' },
  { id: 'locations', icon: MapPin, list: 'locations' },
  { id: 'timeline', icon: Clock, list: 'timeline' },
  { id: 'notes', icon: TriangleAlert, list: 'continuityNotes' },
];

/** The panel's width in CSS pixels; the reading screen keeps the Alchemist's card beside it. */
export const ARCHIVIST_PANEL_WIDTH = 460;

// While the window's title bar is shown (the window is not fullscreen), the panel starts under it,
// so that the window's own buttons at its end stay within reach.
const UNDER_TITLE_BAR = '[body:has([data-testid=title-bar])_&]:top-10';

/** The filled share of the progress bar, in per cent. */
export function progressShare(indexedUpTo: number, currentPageNumber: number): number {
  const indexed = Number.isFinite(indexedUpTo) ? Math.max(0, indexedUpTo) : 0;
  const page = Number.isFinite(currentPageNumber) ? currentPageNumber : 1;
  return Math.min(100, (indexed / Math.max(page + 10, 50)) * 100);
}

export function ArchivistPanel({ isVisible, onClose, bookId, bookTitle, currentPageNumber, totalPages, getPageContent, onNavigate }: ArchivistPanelProps) {
  const { darkMode, alchemistLanguage } = useSettings();
  const t = getTranslations(alchemistLanguage);
  const rtl = isRightToLeft(alchemistLanguage);
  const { archive, isLoadingArchive, runInProgress, statusText, indexedUpTo, failure, retry } = useArchivistIndexer({
    bookId,
    bookTitle,
    currentPageNumber,
    totalPages,
    getPageContent,
  });

  const [activeTab, setActiveTab] = useState<ArchivistTab>('characters');
  const [searchQuery, setSearchQuery] = useState('');
  const [expandedEntryId, setExpandedEntryId] = useState<string | null>(null);
  const [networkFactionId, setNetworkFactionId] = useState<string | null>(null);
  const [recapText, setRecapText] = useState<string | null>(null);
  const [isRecapLoading, setIsRecapLoading] = useState(false);
  const tabBar = useRef<HTMLDivElement>(null);
  const drag = useRef({ active: false, startX: 0, startScroll: 0 });
  const [dragging, setDragging] = useState(false);
  const visible = filterVisibleEntries(archive, currentPageNumber, searchQuery);
  // Tabs that do not fit the panel are offered by a control at the bar's end that hides them.
  const tabCounts = TABS.map((tab) => visible[tab.list].length).join(' ');
  const { overflow: tabsHidden, measure: measureTabs } = useSideOverflow(tabBar, `${isVisible} ${alchemistLanguage} ${tabCounts}`);

  // Opening the panel asks again for what a failure left unsent.
  useEffect(() => {
    if (isVisible) retry();
  }, [isVisible, retry]);

  if (!isVisible) return null;

  const allEmpty = TABS.every((tab) => visible[tab.list].length === 0);
  const toggle = (key: string) => setExpandedEntryId((current) => (current === key ? null : key));

  const requestRecap = async () => {
    if (!archive || !Array.isArray(archive.timeline) || archive.timeline.length === 0) return;
    setIsRecapLoading(true);
    try {
      setRecapText(await generateRecap(archive, currentPageNumber, alchemistLanguage));
    } catch (error) {
      console.error('Recap error:', error);
      setRecapText(isRateLimited(error) ? t.aiFailure.dailyLimit : t.aiFailure.unavailable);
    } finally {
      setIsRecapLoading(false);
    }
  };

  const startDrag = (event: MouseEvent<HTMLDivElement>) => {
    const bar = event.currentTarget;
    drag.current = { active: true, startX: event.pageX - bar.offsetLeft, startScroll: bar.scrollLeft };
    setDragging(true);
  };
  const moveDrag = (event: MouseEvent<HTMLDivElement>) => {
    if (!drag.current.active) return;
    event.preventDefault();
    const bar = event.currentTarget;
    const x = event.pageX - bar.offsetLeft;
    bar.scrollLeft = drag.current.startScroll - (x - drag.current.startX) * 2;
  };
  const endDrag = () => {
    drag.current.active = false;
    setDragging(false);
  };
  // Most of a bar's width at a time, towards the start or the end of the bar.
  const scrollTabs = (towards: 'start' | 'end') => {
    const bar = tabBar.current;
    if (!bar) return;
    const step = bar.clientWidth * 0.7 * (towards === 'end' ? 1 : -1) * (rtl ? -1 : 1);
    bar.scrollBy({ left: step, behavior: 'smooth' });
  };
  const TAB_ARROW = `absolute inset-y-0 z-10 flex w-8 items-center justify-center transition-colors ${
    darkMode ? 'bg-[#1a1818] text-[#9A958D] hover:text-[#C5A065]' : 'bg-[#F2F0E9] text-[#8B8682] hover:text-[#8B7355]'
  }`;

  const statusLine = runInProgress ? (
    <>
      <LoaderCircle size={12} className="shrink-0 animate-spin" />
      <span className="truncate">{statusText}</span>
    </>
  ) : failure ? (
    <>
      <TriangleAlert size={12} className="shrink-0" />
      <span className="min-w-0 normal-case tracking-normal" role="status" data-testid="archivist-failure">
        {aiFailureText(failure, alchemistLanguage)}{' '}
        <button type="button" onClick={retry} className="underline underline-offset-2">
          {t.aiFailure.tryAgain}
        </button>
      </span>
    </>
  ) : indexedUpTo > 0 ? (
    <>
      <CircleCheck size={12} className="shrink-0" />
      <span className="truncate">{t.archivist.indexedUpTo.replace('{page}', String(indexedUpTo))}</span>
    </>
  ) : (
    <>
      <Zap size={12} className="shrink-0" />
      <span className="truncate">{t.archivist.indexInactive}</span>
    </>
  );

  const listArea = () => {
    if (isLoadingArchive) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-3 opacity-50" data-testid="archivist-loading">
          <LoaderCircle size={28} className="animate-spin text-[#C5A065]" />
          <span className="font-serif text-[#8B7355]">{t.loading}</span>
        </div>
      );
    }
    if (allEmpty) {
      // A search that finds nothing among the entries says so; an archive without entries says
      // it has none yet.
      const unfiltered = searchQuery !== '' ? filterVisibleEntries(archive, currentPageNumber, '') : visible;
      const hasAny = TABS.some((tab) => unfiltered[tab.list].length > 0);
      const heading = searchQuery !== '' ? (hasAny ? t.archivist.noMatch : t.archivist.noData) : runInProgress ? t.loading : t.archivist.noData;
      return (
        <div className="flex h-full flex-col items-center justify-center gap-4 text-center" data-testid="archivist-empty">
          <div
            className={`flex h-20 w-20 items-center justify-center rounded-full border-4 border-double ${
              darkMode ? 'border-[#2E2A28] bg-[#1a1818] text-[#2E2A28]' : 'border-[#D6D1C7] bg-[#F2F0E9] text-[#D6D1C7]'
            }`}
          >
            <ArchiveIcon size={32} />
          </div>
          <h3 className={`font-display text-sm uppercase tracking-widest ${darkMode ? 'text-[#5C544E]' : 'text-[#8B8682]'}`}>{heading}</h3>
        </div>
      );
    }
    return (
      <div className="flex flex-col gap-4 pb-20" data-testid="archivist-cards">
        <GrowingList items={cardsOf(activeTab)} resetKey={`${activeTab}\n${searchQuery}`} />
      </div>
    );
  };

  const cardsOf = (tab: ArchivistTab) => {
    switch (tab) {
      case 'characters': {
        const keys = uniqueKeys(visible.characters);
        return visible.characters.map((character, index) => (
          <CharacterCard
            key={keys[index]}
            character={character}
            darkMode={darkMode}
            currentPage={currentPageNumber}
            expanded={expandedEntryId === keys[index]}
            onClick={() => toggle(keys[index])}
            onNavigate={onNavigate}
            index={index}
          />
        ));
      }
      case 'factions': {
        const keys = uniqueKeys(visible.factions);
        return visible.factions.map((faction, index) => (
          <FactionCard
            key={keys[index]}
            faction={faction}
            darkMode={darkMode}
            expanded={expandedEntryId === keys[index]}
            onClick={() => toggle(keys[index])}
            onNavigate={onNavigate}
            onShowNetwork={setNetworkFactionId}
            index={index}
          />
        ));
      }
      case 'locations': {
        const keys = uniqueKeys(visible.locations);
        return visible.locations.map((location, index) => (
          <LocationCard
            key={keys[index]}
            location={location}
            darkMode={darkMode}
            expanded={expandedEntryId === keys[index]}
            onClick={() => toggle(keys[index])}
            index={index}
          />
        ));
      }
      case 'timeline': {
        const keys = uniqueKeys(visible.timeline);
        return visible.timeline.map((event, index) => (
          <TimelineEventCard key={keys[index]} event={event} darkMode={darkMode} index={index} onNavigate={onNavigate} />
        ));
      }
      case 'notes': {
        const keys = uniqueKeys(visible.continuityNotes);
        return visible.continuityNotes.map((note, index) => (
          <ContinuityNoteCard key={keys[index]} note={note} darkMode={darkMode} index={index} onNavigate={onNavigate} />
        ));
      }
    }
  };

  const recapDisabled = isRecapLoading || visible.timeline.length === 0;

  return (
    <>
      <aside
        dir={rtl ? 'rtl' : 'ltr'}
        data-testid="archivist-panel"
        aria-label={t.archivist.title}
        style={{ width: ARCHIVIST_PANEL_WIDTH }}
        className={`fixed top-0 bottom-16 z-[100] flex ${UNDER_TITLE_BAR} flex-col border-s shadow-2xl ${rtl ? 'left-0' : 'right-0'} ${
          darkMode ? 'border-[#3D3835] bg-[#141212]' : 'border-[#D6D1C7] bg-[#F2F0E9]'
        }`}
      >
        <header className={`border-b-4 border-double px-6 pb-4 pt-6 ${darkMode ? 'border-[#3D3835] bg-[#1a1818]' : 'border-[#D6D1C7] bg-[#F9F7F1]'}`}>
          <div className="flex items-center gap-3">
            <div
              className={`flex h-10 w-10 shrink-0 items-center justify-center rounded border ${
                darkMode ? 'border-[#5C544E] bg-[#242120]' : 'border-[#C5A065] bg-[#FDFBF7]'
              }`}
            >
              <ArchiveIcon size={20} className="text-[#C5A065]" />
            </div>
            <div className="min-w-0 flex-1">
              <h2 className={`truncate font-display text-xl ${darkMode ? 'text-[#E8E4DC]' : 'text-[#2A2A2A]'}`}>{t.archivist.title}</h2>
              <p className={`truncate font-serif text-sm italic ${darkMode ? 'text-[#9A958D]' : 'text-[#8B8682]'}`}>{t.archivist.subtitle}</p>
            </div>
            <button
              type="button"
              aria-label="Close"
              onClick={onClose}
              className={`shrink-0 rounded-full p-2 transition-colors ${darkMode ? 'text-[#9A958D] hover:bg-[#3D3835]' : 'text-[#8B8682] hover:bg-[#E5E0D8]'}`}
            >
              <X size={18} />
            </button>
          </div>
          <div className="group relative mt-4">
            <Search
              size={14}
              className={`pointer-events-none absolute start-0 top-1/2 -translate-y-1/2 ${
                darkMode ? 'text-[#5C544E] group-focus-within:text-[#C5A065]' : 'text-[#8B8682] group-focus-within:text-[#8B7355]'
              }`}
            />
            <input
              type="text"
              data-testid="archivist-search"
              dir={rtl ? 'rtl' : 'ltr'}
              value={searchQuery}
              placeholder={t.archivist.search}
              onChange={(event) => setSearchQuery(event.target.value)}
              className={`w-full border-b bg-transparent py-2 ps-6 font-serif outline-none transition-colors ${
                darkMode
                  ? 'border-[#3D3835] text-[#E8E4DC] placeholder-[#5C544E] focus:border-[#C5A065]'
                  : 'border-[#D6D1C7] text-[#2A2A2A] placeholder-[#8B8682] focus:border-[#8B7355]'
              }`}
            />
          </div>
        </header>

        <div className={`px-6 py-3 ${darkMode ? 'bg-[#141212]' : 'bg-[#F2F0E9]'}`}>
          <div className="flex items-center justify-between gap-3 font-sans text-[10px] font-bold uppercase tracking-widest">
            <span className={`flex min-w-0 items-center gap-2 ${darkMode ? 'text-[#C5A065]' : 'text-[#8B7355]'}`} data-testid="archivist-status">
              {statusLine}
            </span>
            <span className={`shrink-0 ${darkMode ? 'text-[#5C544E]' : 'text-[#8B8682]'}`} data-testid="archivist-page">
              {t.archivist.page} {currentPageNumber}
            </span>
          </div>
          <div className={`mt-2 h-1.5 overflow-hidden rounded-full ${darkMode ? 'bg-[#242120]' : 'bg-[#D6D1C7]'}`}>
            <div
              data-testid="archivist-progress"
              className="h-full rounded-full bg-gradient-to-r from-[#8B7355] to-[#C5A065] transition-[width] duration-1000 ease-out"
              style={{ width: `${progressShare(indexedUpTo, currentPageNumber)}%` }}
            />
          </div>
        </div>

        <div className={`relative shrink-0 border-b ${darkMode ? 'border-[#3D3835]' : 'border-[#D6D1C7]'}`}>
          {tabsHidden.before ? (
            <button
              type="button"
              aria-label="Previous tabs"
              data-testid="archivist-tabs-before"
              onClick={() => scrollTabs('start')}
              className={`${TAB_ARROW} start-0 border-e ${darkMode ? 'border-[#3D3835]' : 'border-[#D6D1C7]'}`}
            >
              {rtl ? <ChevronRight size={16} /> : <ChevronLeft size={16} />}
            </button>
          ) : null}
          <div
            ref={tabBar}
            role="tablist"
            data-testid="archivist-tabs"
            onMouseDown={startDrag}
            onMouseMove={moveDrag}
            onMouseUp={endDrag}
            onMouseLeave={endDrag}
            onScroll={measureTabs}
            className={`no-scrollbar flex select-none overflow-x-auto px-4 ${dragging ? 'cursor-grabbing' : 'cursor-grab'} ${
              darkMode ? 'bg-[#1a1818]' : 'bg-[#F2F0E9]'
            }`}
          >
            {TABS.map(({ id, icon: Icon, list }) => {
              const count = visible[list].length;
              const active = activeTab === id;
              const text = active
                ? darkMode
                  ? 'font-bold text-[#E8E4DC] border-[#C5A065]'
                  : 'font-bold text-[#2A2A2A] border-[#C5A065]'
                : darkMode
                  ? 'text-[#5C544E] hover:text-[#9A958D] border-transparent'
                  : 'text-[#8B8682] hover:text-[#5C544E] border-transparent';
              const badge = active ? 'bg-[#C5A065] text-[#1a1818]' : darkMode ? 'bg-[#2E2A28] text-[#5C544E]' : 'bg-[#E5E0D8] text-[#8B8682]';
              return (
                <button
                  key={id}
                  type="button"
                  role="tab"
                  aria-selected={active}
                  data-tab={id}
                  onClick={(event) => {
                    if (drag.current.active) return;
                    setActiveTab(id);
                    // A tab chosen at the bar's edge comes wholly into view.
                    event.currentTarget.scrollIntoView?.({ block: 'nearest', inline: 'nearest', behavior: 'smooth' });
                  }}
                  className={`flex shrink-0 items-center gap-2 whitespace-nowrap border-b-2 px-3 py-3 font-display text-xs uppercase tracking-widest transition-colors ${text}`}
                >
                  <Icon size={14} />
                  <span>{t.archivist[id]}</span>
                  {count > 0 ? (
                    <span
                      data-testid="tab-count"
                      className={`flex h-5 min-w-5 items-center justify-center rounded-full px-1.5 font-sans text-[10px] font-bold ${badge}`}
                    >
                      {count}
                    </span>
                  ) : null}
                </button>
              );
            })}
          </div>
          {tabsHidden.after ? (
            <button
              type="button"
              aria-label="Next tabs"
              data-testid="archivist-tabs-after"
              onClick={() => scrollTabs('end')}
              className={`${TAB_ARROW} end-0 border-s ${darkMode ? 'border-[#3D3835]' : 'border-[#D6D1C7]'}`}
            >
              {rtl ? <ChevronLeft size={16} /> : <ChevronRight size={16} />}
            </button>
          ) : null}
        </div>

        <div
          data-scroll-root
          data-testid="archivist-list"
          className={`custom-scrollbar min-h-0 flex-1 overflow-y-auto p-6 ${darkMode ? 'bg-[#141212]' : 'bg-[#F9F7F1]'}`}
        >
          {listArea()}
        </div>

        <footer className={`border-t p-4 ${darkMode ? 'border-[#3D3835] bg-[#1a1818]' : 'border-[#D6D1C7] bg-[#F2F0E9]'}`}>
          {recapText !== null ? (
            <div
              data-testid="archivist-recap"
              className={`animate-fade-in-up relative mb-3 max-h-60 overflow-y-auto custom-scrollbar rounded border border-s-4 border-s-[#C5A065] p-4 shadow-md ${
                darkMode ? 'border-[#3D3835] bg-[#242120] text-[#E8E4DC]' : 'border-[#E5E0D8] bg-white text-[#2A2A2A]'
              }`}
            >
              <div className="mb-2 flex items-center justify-between">
                <h4 className="font-display text-xs uppercase tracking-widest text-[#C5A065]">Story So Far</h4>
                <button type="button" aria-label="Close recap" onClick={() => setRecapText(null)} className="opacity-60 hover:opacity-100">
                  <X size={14} />
                </button>
              </div>
              <p dir="auto" className="whitespace-pre-wrap break-words font-serif text-sm leading-relaxed">
                {recapText}
              </p>
            </div>
          ) : null}
          <button
            type="button"
            data-testid="archivist-recap-button"
            disabled={recapDisabled}
            onClick={() => void requestRecap()}
            className={`flex w-full items-center justify-center gap-2 rounded border py-3 font-display text-xs uppercase tracking-widest transition-colors ${
              recapDisabled
                ? 'cursor-not-allowed border-dashed border-[#5C544E] text-[#5C544E] opacity-50'
                : darkMode
                  ? 'border-[#C5A065] bg-[#1a1818] text-[#C5A065] hover:bg-[#C5A065] hover:text-[#1a1818]'
                  : 'border-[#C5A065] bg-[#F9F7F1] text-[#8B7355] hover:bg-[#8B7355] hover:text-[#F9F7F1]'
            }`}
          >
            {isRecapLoading ? <LoaderCircle size={14} className="animate-spin" /> : <BookOpen size={14} />}
            {isRecapLoading ? t.loading : t.archivist.recap}
          </button>
        </footer>
      </aside>
      {networkFactionId !== null && archive ? (
        <Suspense fallback={null}>
          <FactionNetwork factionId={networkFactionId} archive={archive} onClose={() => setNetworkFactionId(null)} darkMode={darkMode} />
        </Suspense>
      ) : null}
    </>
  );
}
