// One step of the story's timeline: page, summary, the characters involved, and a jump to it.

import type { TimelineEvent } from '../../services/archivistService';
import { CardEntrance } from './cardEntrance';
import { pageOf, textListOf, textOf } from './entryValues';

export interface TimelineEventCardProps {
  event: TimelineEvent;
  darkMode: boolean;
  index: number;
  onNavigate: (page: number) => void;
}

export function TimelineEventCard({ event, darkMode, index, onNavigate }: TimelineEventCardProps) {
  const page = pageOf(event.page);
  const involved = textListOf(event.involvedCharacters);
  const major = event.importance === 'major';
  return (
    <CardEntrance index={index}>
      {/* The line runs on through the gap to the next card; the last card of the list (its
          entrance wrapper is the list's last child) has neither line nor space below. */}
      <div data-testid="timeline-card" className="relative pb-6 pl-6 [:last-child>&]:pb-0">
        <span aria-hidden className="absolute left-0 top-0 -bottom-4 w-px bg-[#C5A065]/20 [:last-child>*>&]:hidden" />
        <span
          data-testid="timeline-dot"
          data-major={major}
          className={`absolute -left-[4.5px] top-1 h-2.5 w-2.5 rounded-full ${major ? 'bg-[#C5A065]' : 'bg-[#5C544E]'} ${
            darkMode ? 'ring-4 ring-[#141212]' : 'ring-4 ring-[#F9F7F1]'
          }`}
        />
        <div className="flex items-start justify-between gap-3">
          <div className="min-w-0">
            <div className={`font-sans text-[10px] font-bold uppercase tracking-widest opacity-50 ${darkMode ? 'text-[#9A958D]' : 'text-[#666]'}`}>
              Page {page ?? ''}
            </div>
            <p dir="auto" className={`mt-1 break-words font-serif ${darkMode ? 'text-[#E8E4DC]' : 'text-[#2A2A2A]'}`}>
              {textOf(event.summary)}
            </p>
            {involved.length > 0 ? (
              <div className="mt-2 flex flex-wrap gap-1.5">
                {involved.map((name, position) => (
                  <span
                    key={position}
                    data-testid="involved"
                    className={`rounded px-1.5 py-0.5 font-sans text-[9px] font-bold uppercase tracking-wider ${
                      darkMode ? 'bg-[#2E2A28] text-[#5C544E]' : 'bg-[#F2F0E9] text-[#8B8682]'
                    }`}
                  >
                    {name}
                  </span>
                ))}
              </div>
            ) : null}
          </div>
          {page !== undefined ? (
            <button
              type="button"
              onClick={() => onNavigate(page)}
              className={`shrink-0 whitespace-nowrap text-[9px] font-bold uppercase tracking-widest hover:underline ${
                darkMode ? 'text-[#C5A065]' : 'text-[#8B7355]'
              }`}
            >
              Jump to Event ↗
            </button>
          ) : null}
        </div>
      </div>
    </CardEntrance>
  );
}
