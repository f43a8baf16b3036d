// A character of the story bible: name, first page, aliases, description; expanded, also its
// relationships.

import type { Character } from '../../services/archivistService';
import { CardEntrance } from './cardEntrance';
import { pageOf, relationshipsOf, textListOf, textOf } from './entryValues';
import { PageBadge } from './PageBadge';

export interface CharacterCardProps {
  character: Character;
  darkMode: boolean;
  /** The reader's 1-based page. */
  currentPage: number;
  expanded: boolean;
  onClick: () => void;
  onNavigate: (page: number) => void;
  index: number;
}

export function CharacterCard({ character, darkMode, currentPage, expanded, onClick, onNavigate, index }: CharacterCardProps) {
  const name = textOf(character.name);
  const aliases = textListOf(character.aliases);
  const description = textOf(character.description);
  const page = pageOf(character.firstAppearance);
  const relationships = relationshipsOf(character.relationships);
  const isNew = page !== undefined && page >= currentPage - 2;
  const shownAliases = expanded ? aliases : aliases.slice(0, 2);
  const hiddenAliases = aliases.length - shownAliases.length;

  const frame = expanded
    ? darkMode
      ? 'bg-[#242120] border-[#C5A065] shadow-2xl scale-[1.02]'
      : 'bg-[#FDFBF7] border-[#C5A065] shadow-2xl scale-[1.02]'
    : darkMode
      ? 'bg-[#1e1c1c] border-[#3D3835] hover:border-[#6C645D] shadow-md hover:-translate-y-0.5'
      : 'bg-white border-[#E5E0D8] hover:border-[#C5A065] shadow-md hover:-translate-y-0.5';

  return (
    <CardEntrance index={index}>
      <div
        data-testid="character-card"
        data-expanded={expanded}
        onClick={onClick}
        className={`group relative cursor-pointer rounded-lg border p-5 transition-all duration-300 ${frame}`}
      >
        {isNew ? (
          <div className="absolute -top-1 -right-1 rounded-sm bg-[#C5A065] px-2 py-0.5 font-display text-[9px] font-bold tracking-wider text-[#1a1818] shadow-sm">
            NEW DISCOVERY
          </div>
        ) : null}
        <div className="flex items-start justify-between gap-3">
          <h3 dir="auto" className={`font-display text-xl leading-tight break-words min-w-0 ${darkMode ? 'text-[#E8E4DC]' : 'text-[#1a1a1a]'}`}>
            {name}
          </h3>
          {page !== undefined ? <PageBadge page={page} onNavigate={onNavigate} darkMode={darkMode} /> : null}
        </div>
        {expanded || aliases.length > 0 ? (
          <div className="mt-2 flex flex-wrap items-center gap-1.5" data-testid="alias-row">
            {shownAliases.map((alias, position) => (
              <span
                key={position}
                data-testid="alias"
                className={`rounded-full px-2 py-0.5 font-serif text-xs italic ${darkMode ? 'bg-[#2E2A28] text-[#8B8682]' : 'bg-[#F2F0E9] text-[#666]'}`}
              >
                "{alias}"
              </span>
            ))}
            {hiddenAliases > 0 ? <span className="text-xs opacity-40">+{hiddenAliases}</span> : null}
          </div>
        ) : null}
        <p
          dir="auto"
          className={`mt-3 font-serif leading-relaxed break-words ${expanded ? '' : 'line-clamp-2'} ${darkMode ? 'text-[#9A958D]' : 'text-[#4A4A4A]'}`}
        >
          {description}
        </p>
        {expanded ? (
          <div
            data-testid="character-details"
            className={`animate-unfold mt-4 border-t border-dashed pt-4 ${darkMode ? 'border-[#3D3835]' : 'border-[#E5E0D8]'}`}
          >
            {relationships.length > 0 ? (
              <>
                <h4 className="mb-2 font-display text-xs uppercase tracking-widest opacity-50">Relationships</h4>
                <div className="flex flex-wrap gap-2">
                  {relationships.map((relationship, position) => (
                    <span
                      key={position}
                      data-testid="relationship"
                      className={`rounded border px-2 py-1 text-[10px] uppercase tracking-wider ${
                        darkMode ? 'border-[#3D3835] text-[#5C544E]' : 'border-[#E5E0D8] text-[#8B8682]'
                      }`}
                    >
                      <b className="text-[#C5A065]">{relationship.type}</b> {relationship.targetName}
                    </span>
                  ))}
                </div>
              </>
            ) : null}
          </div>
        ) : null}
        <span
          className={`pointer-events-none absolute bottom-2 right-3 text-[9px] uppercase tracking-widest opacity-0 transition-opacity group-hover:opacity-100 ${
            darkMode ? 'text-[#5C544E]' : 'text-[#C7C2B8]'
          }`}
        >
          {expanded ? 'Click to Collapse' : 'Click to Expand'}
        </span>
      </div>
    </CardEntrance>
  );
}
