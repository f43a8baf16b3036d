// A small button naming the page where an entry first showed; a click jumps there.

import type { MouseEvent } from 'react';
import { BookOpen } from 'lucide-react';

export interface PageBadgeProps {
  page: number;
  onNavigate: (page: number) => void;
  darkMode: boolean;
}

export function PageBadge({ page, onNavigate, darkMode }: PageBadgeProps) {
  const colours = darkMode
    ? 'bg-[#2E2A28] text-[#9A958D] hover:bg-[#C5A065] hover:text-[#1a1818]'
    : 'bg-[#F2F0E9] text-[#666] hover:bg-[#8B7355] hover:text-[#F9F7F1]';
  return (
    <button
      type="button"
      title={`Jump to Page ${page}`}
      data-testid="page-badge"
      onClick={(event: MouseEvent) => {
        // The card that holds the badge must not toggle.
        event.stopPropagation();
        onNavigate(page);
      }}
      className={`group/badge shrink-0 inline-flex items-center gap-1 rounded px-2 py-0.5 font-sans text-[9px] font-bold uppercase tracking-widest transition-transform duration-200 hover:scale-105 active:scale-95 ${colours}`}
    >
      <BookOpen size={12} className="opacity-50 group-hover/badge:opacity-100" />
      <span>PAGE {page}</span>
    </button>
  );
}
