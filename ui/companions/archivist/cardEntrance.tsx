// The rise-and-fade entrance shared by the story-bible cards, delayed by the card's place in the
// list. It sits on a wrapper of its own, so that the card's own transforms (lift, scale) are not
// held in place by the animation's end state.

import type { ReactNode } from 'react';

export function CardEntrance({ index, children }: { index: number; children: ReactNode }) {
  const delay = Number.isFinite(index) && index > 0 ? index * 50 : 0;
  return (
    <div dir="ltr" className="opacity-0 animate-fade-in-up" style={{ animationDelay: `${delay}ms` }} data-testid="card-entrance">
      {children}
    </div>
  );
}
