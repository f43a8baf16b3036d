// The reading screen's left-hand layer: the pill back to the library, always shown, and the
// card of the Alchemist's work when the screen asks for it. The answer rendering, the sketch and
// the Inquisitor's sources are filled in by the AI companions' work.

import { useEffect, useState, type MouseEvent } from 'react';
import { ChevronLeft, FlaskConical, X } from 'lucide-react';
import { useSettings } from '../shell/settings';
import { getTranslations } from '../shell/translations';

export interface AlchemistPanelProps {
  selectedText: string;
  analyzedImage?: string;
  onCloseBook: (event: MouseEvent<HTMLButtonElement>) => void;
  onExplain: () => void;
  onSketch: (event: MouseEvent<HTMLButtonElement>) => void;
  onVerify: () => void;
  explanation?: string;
  groundingMetadata?: unknown;
  isLoading: boolean;
  loadingMessage?: string;
  isVisible: boolean;
  onExpandChange?: (expanded: boolean) => void;
}

export function AlchemistPanel({
  selectedText,
  analyzedImage,
  onCloseBook,
  explanation,
  isLoading,
  loadingMessage = 'The alchemists are working...',
  isVisible,
  onExpandChange,
}: AlchemistPanelProps) {
  const { alchemistLanguage } = useSettings();
  const t = getTranslations(alchemistLanguage);
  const [expanded, setExpanded] = useState(false);

  useEffect(() => {
    if ((explanation && explanation !== '') || isLoading) setExpanded(true);
  }, [explanation, isLoading]);

  useEffect(() => {
    if (!isVisible) setExpanded(false);
  }, [isVisible]);

  const closeCard = (event: MouseEvent) => {
    event.stopPropagation();
    setExpanded(false);
    onExpandChange?.(false);
  };

  return (
    <div className="fixed left-0 top-0 bottom-0 z-[100] pointer-events-none" data-testid="alchemist-panel">
      <button
        type="button"
        onClick={onCloseBook}
        className="pointer-events-auto absolute left-6 top-12 flex items-center gap-1 whitespace-nowrap rounded-full border border-[#E5E0D8] dark:border-[#3D3835] bg-white/90 dark:bg-[#2E2A28]/90 px-4 py-2 text-xs font-bold uppercase tracking-widest text-[#666] dark:text-[#9A958D] shadow-sm hover:border-[#C5A065] dark:hover:border-[#D4AF6A] transition-colors"
      >
        <ChevronLeft size={14} />
        {t.backToLibrary}
      </button>
      {isVisible && expanded ? (
        <div className="pointer-events-auto absolute left-4 top-28 w-[450px] max-h-[80vh] overflow-y-auto custom-scrollbar rounded-xl border border-[#E5E0D8] dark:border-[#3D3835] bg-[#FDFCFB]/95 dark:bg-[#242120]/95 backdrop-blur p-6 shadow-2xl flex flex-col gap-4 animate-slide-in-left">
          <div className="flex items-center justify-between">
            <div className="flex items-center gap-2 text-xs font-bold uppercase tracking-widest text-[#999] dark:text-[#9A958D]">
              <FlaskConical size={16} className="text-[#C5A065]" />
              {t.alchemist.title}
            </div>
            <button type="button" onClick={closeCard} aria-label="Close" className="text-[#999] hover:text-[#2A2A2A] dark:hover:text-white">
              <X size={16} />
            </button>
          </div>
          {analyzedImage ? (
            <img src={analyzedImage} alt="Analyzed Region" className="w-full max-h-[150px] object-contain border border-[#E5E0D8] bg-[#F7F5F0] dark:bg-[#1A1816]" />
          ) : selectedText && selectedText !== 'Visual Analysis' ? (
            <p dir="auto" className="italic font-sans text-[#666] dark:text-[#9A958D] border-l-4 border-[#E5E0D8] dark:border-[#3D3835] pl-3 line-clamp-3">
              "{selectedText}"
            </p>
          ) : null}
          <div className="min-h-[100px] font-serif text-[#4A4A4A] dark:text-[#E8E4DC] whitespace-pre-wrap" dir="auto">
            {isLoading ? <p className="italic text-[#888] animate-pulse">{loadingMessage}</p> : explanation}
          </div>
        </div>
      ) : null}
    </div>
  );
}
