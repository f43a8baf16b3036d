// A faction of the story bible: name, first page and description; expanded, the button that
// opens its network.

import type { MouseEvent } from 'react';
import { Network } from 'lucide-react';
import type { Faction } from '../../services/archivistService';
import { CardEntrance } from './cardEntrance';
import { pageOf, textOf } from './entryValues';
import { PageBadge } from './PageBadge';

export interface FactionCardProps {
  faction: Faction;
  darkMode: boolean;
  expanded: boolean;
  onClick: () => void;
  onNavigate: (page: number) => void;
  onShowNetwork: (factionId: string) => void;
  index: number;
}

export function FactionCard({ faction, darkMode, expanded, onClick, onNavigate, onShowNetwork, index }: FactionCardProps) {
  const page = pageOf(faction.firstMention);
  const frame = expanded
    ? darkMode
      ? 'bg-[#242120] border-l-transparent shadow-lg'
      : 'bg-[#FDFBF7] border-l-transparent shadow-lg'
    : darkMode
      ? 'bg-[#1e1c1c] border-l-[#C5A065]'
      : 'bg-white border-l-[#8B7355]';
  return (
    <CardEntrance index={index}>
      <div
        data-testid="faction-card"
        data-expanded={expanded}
        onClick={onClick}
        className={`group cursor-pointer rounded-r-lg border-l-2 py-4 pl-5 pr-4 transition-all duration-300 hover:pl-6 ${frame}`}
      >
        <div className="flex items-start justify-between gap-3">
          <h3 dir="auto" className={`min-w-0 break-words font-display uppercase tracking-[0.15em] ${darkMode ? 'text-[#C5A065]' : 'text-[#8B7355]'}`}>
            {textOf(faction.name)}
          </h3>
          {page !== undefined ? <PageBadge page={page} onNavigate={onNavigate} darkMode={darkMode} /> : null}
        </div>
        <p
          dir="auto"
          className={`mt-2 break-words font-serif leading-relaxed ${expanded ? '' : 'line-clamp-2'} ${darkMode ? 'text-[#9A958D]' : 'text-[#4A4A4A]'}`}
        >
          {textOf(faction.description)}
        </p>
        {expanded ? (
          <div className={`animate-unfold mt-4 border-t border-dashed pt-4 ${darkMode ? 'border-[#3D3835]' : 'border-[#E5E0D8]'}`}>
            <button
              type="button"
              onClick={(event: MouseEvent) => {
                // The card stays expanded.
                event.stopPropagation();
                onShowNetwork(textOf(faction.id));
              }}
              className={`flex w-full items-center justify-center gap-2 rounded border py-2 text-[10px] font-bold uppercase tracking-widest transition-colors ${
                darkMode ? 'border-[#3D3835] text-[#C5A065] hover:bg-[#2E2A28]' : 'border-[#E5E0D8] text-[#8B7355] hover:bg-[#F9F7F1]'
              }`}
            >
              <Network size={12} />
              View Faction Network
            </button>
          </div>
        ) : null}
      </div>
    </CardEntrance>
  );
}
