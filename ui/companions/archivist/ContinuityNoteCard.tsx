// A continuity note: its kind (lore item, world building, foreshadowing, inconsistency or any
// other the model named), its page and what it says.

import { BookOpen, TriangleAlert } from 'lucide-react';
import type { ContinuityNote } from '../../services/archivistService';
import { CardEntrance } from './cardEntrance';
import { pageOf, textOf, typeLabel } from './entryValues';

export interface ContinuityNoteCardProps {
  note: ContinuityNote;
  darkMode: boolean;
  index: number;
  onNavigate: (page: number) => void;
}

export function ContinuityNoteCard({ note, darkMode, index, onNavigate }: ContinuityNoteCardProps) {
  const page = pageOf(note.page);
  return (
    <CardEntrance index={index}>
      <div
        data-testid="note-card"
        className={`rounded-lg border border-dashed p-4 ${darkMode ? 'bg-[#1e1c1c] border-[#3D3835]' : 'bg-white border-[#C5A065]/40'}`}
      >
        <div className="flex items-center justify-between gap-3">
          <div className={`flex min-w-0 items-center gap-2 text-[10px] font-bold uppercase tracking-widest ${darkMode ? 'text-[#C5A065]' : 'text-[#8B7355]'}`}>
            <TriangleAlert size={12} className="shrink-0 text-[#C5A065]" />
            <span className="break-words" data-testid="note-type">
              {typeLabel(note.type)}
            </span>
          </div>
          {page !== undefined ? (
            <button
              type="button"
              onClick={() => onNavigate(page)}
              className={`flex shrink-0 items-center gap-1 text-[9px] font-bold uppercase tracking-widest transition-colors ${
                darkMode ? 'text-[#9A958D] hover:text-[#C5A065]' : 'text-[#666] hover:text-[#8B7355]'
              }`}
            >
              Page {page}
              <BookOpen size={12} />
            </button>
          ) : null}
        </div>
        <p dir="auto" className={`mt-2 break-words font-serif text-sm italic ${darkMode ? 'text-[#9A958D]' : 'text-[#666]'}`}>
          {textOf(note.description)}
        </p>
      </div>
    </CardEntrance>
  );
}
