// A place of the story bible: name, description and, when known, why it matters.

import { MapPin } from 'lucide-react';
import type { Location } from '../../services/archivistService';
import { CardEntrance } from './cardEntrance';
import { textOf } from './entryValues';

export interface LocationCardProps {
  location: Location;
  darkMode: boolean;
  expanded: boolean;
  onClick: () => void;
  index: number;
}

export function LocationCard({ location, darkMode, expanded, onClick, index }: LocationCardProps) {
  const significance = textOf(location.significance);
  const frame = darkMode
    ? `bg-[#1e1c1c] ${expanded ? 'border-[#C5A065] shadow-2xl' : 'border-[#3D3835] hover:border-[#C5A065]'}`
    : `bg-white ${expanded ? 'border-[#C5A065] shadow-2xl' : 'border-[#E5E0D8] hover:border-[#C5A065]'}`;
  return (
    <CardEntrance index={index}>
      <div
        data-testid="location-card"
        data-expanded={expanded}
        onClick={onClick}
        className={`cursor-pointer rounded-lg border p-4 transition-all duration-300 ${frame}`}
      >
        <div className="flex items-center gap-3">
          <span
            className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-full ${
              darkMode ? 'bg-[#2E2A28] text-[#C5A065]' : 'bg-[#F2F0E9] text-[#8B7355]'
            }`}
          >
            <MapPin size={12} />
          </span>
          <h3 dir="auto" className={`min-w-0 break-words font-display text-lg ${darkMode ? 'text-[#E8E4DC]' : 'text-[#2A2A2A]'}`}>
            {textOf(location.name)}
          </h3>
        </div>
        <p
          dir="auto"
          className={`mt-2 break-words font-serif leading-relaxed ${expanded ? '' : 'line-clamp-2'} ${darkMode ? 'text-[#9A958D]' : 'text-[#4A4A4A]'}`}
        >
          {textOf(location.description)}
        </p>
        {significance !== '' ? (
          <p
            dir="auto"
            data-testid="significance"
            className={`mt-3 break-words border-l-2 pl-3 font-serif text-sm italic ${
              darkMode ? 'border-[#3D3835] text-[#5C544E]' : 'border-[#D6D1C7] text-[#8B7355]'
            }`}
          >
            "{significance}"
          </p>
        ) : null}
      </div>
    </CardEntrance>
  );
}
