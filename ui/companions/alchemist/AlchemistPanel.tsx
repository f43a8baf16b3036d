// The reading screen's left-hand layer: the pill back to the library, always shown, and the
// card of the Alchemist's work when the screen asks for it: the subject, the waiting line or the
// answer with the Inquisitor's sources, and the buttons for a sketch or a verification. The panel
// makes no requests; the reading screen owns the subject, the answer and the loading state.

import { useEffect, useEffectEvent, useMemo, useState, type MouseEvent } from 'react';
import { ChevronLeft, FlaskConical, Pen, Scale, X } from 'lucide-react';
import type { GroundingMetadata } from '../../services/aiClient';
import { isRightToLeft } from '../../shell/isRightToLeft';
import { useSettings } from '../../shell/settings';
import { getTranslations } from '../../shell/translations';
import { answerSources, parseAnswer, type AnswerElement, type AnswerSegment } from './alchemistAnswer';
import { preloadSketchRenderer } from './SketchViewer';

export const VISUAL_ANALYSIS = 'Visual Analysis';

export interface AlchemistPanelProps {
  selectedText: string;
  analyzedImage?: string;
  onCloseBook: (event: MouseEvent<HTMLButtonElement>) => void;
  onExplain: () => void;
  onSketch: (event: MouseEvent<HTMLButtonElement>) => void;
  onVerify: () => void;
  explanation?: string;
  groundingMetadata?: GroundingMetadata | null;
  isLoading: boolean;
  loadingMessage?: string;
  isVisible: boolean;
  /** Changes with every new subject (a selection, a snip, a page double-click): a new subject that comes with its text opens the card again. */
  subjectNumber?: number;
  onExpandChange?: (expanded: boolean) => void;
  /** Pixels at the window's left edge taken by another side panel: the pill and the card stand beside it. */
  leftInset?: number;
}

const HEADER_BUTTON = 'flex items-center gap-1 text-[10px] font-bold uppercase text-[#C5A065] dark:text-[#D4AF6A] hover:opacity-80 transition-opacity';
const SOURCE_PILL =
  'inline-block max-w-[200px] truncate rounded-full px-2.5 py-1 text-[10px] font-sans text-[#4A4A4A] dark:text-[#E8E4DC] bg-[#F0EFE9] dark:bg-[#2E2A28]';

function Segments({ segments }: { segments: AnswerSegment[] }) {
  return (
    <>
      {segments.map((segment, index) =>
        segment.bold ? (
          <strong key={index} className="font-bold text-[#2A2A2A] dark:text-white">
            {segment.text}
          </strong>
        ) : (
          <span key={index}>{segment.text}</span>
        ),
      )}
    </>
  );
}

function AnswerLine({ element }: { element: AnswerElement }) {
  if (element.kind === 'heading') {
    return <h4 className="mt-3 first:mt-0 text-xs font-bold uppercase tracking-widest text-[#C5A065] dark:text-[#D4AF6A]">{element.text}</h4>;
  }
  if (element.kind === 'bullet') {
    return (
      <div className="flex gap-2 ps-3" data-kind="bullet">
        <span aria-hidden="true" className="text-[#C5A065] dark:text-[#D4AF6A] text-[0.6em] leading-[2.4]">
          {'\u25CF'}
        </span>
        <span>
          <Segments segments={element.segments} />
        </span>
      </div>
    );
  }
  return (
    <p>
      <Segments segments={element.segments} />
    </p>
  );
}

function Sources({ metadata, heading }: { metadata: GroundingMetadata | null | undefined; heading: string }) {
  const sources = useMemo(() => answerSources(metadata), [metadata]);
  if (sources === null) return null;
  return (
    <section className="mt-3 flex flex-col gap-2" data-testid="alchemist-sources">
      <h4 className="flex items-center gap-1.5 text-xs font-bold uppercase tracking-widest text-[#C5A065] dark:text-[#D4AF6A]">
        <Scale size={14} />
        {heading}
      </h4>
      <div className="flex flex-wrap gap-1.5">
        {sources.map((source) =>
          source.href ? (
            // The shell's link handler opens new-context links in the system browser.
            <a
              key={source.key}
              href={source.href}
              target="_blank"
              rel="noopener noreferrer"
              title={source.text}
              className={`${SOURCE_PILL} hover:bg-[#E5E0D8] dark:hover:bg-[#3D3835] transition-colors`}
            >
              {source.text}
            </a>
          ) : (
            <span key={source.key} title={source.text} className={SOURCE_PILL}>
              {source.text}
            </span>
          ),
        )}
      </div>
    </section>
  );
}

export function AlchemistPanel({
  selectedText,
  analyzedImage,
  onCloseBook,
  onExplain,
  onSketch,
  onVerify,
  explanation,
  groundingMetadata,
  isLoading,
  loadingMessage = 'The alchemists are working...',
  isVisible,
  subjectNumber = 0,
  onExpandChange,
  leftInset = 0,
}: AlchemistPanelProps) {
  const { alchemistLanguage } = useSettings();
  const t = getTranslations(alchemistLanguage);
  const rightToLeft = isRightToLeft(alchemistLanguage);
  // Arabic letters join: the labels' wide spacing is for Latin capitals only.
  const wide = rightToLeft ? 'tracking-normal' : 'tracking-widest';
  const [expanded, setExpanded] = useState(false);

  useEffect(() => {
    if ((explanation !== undefined && explanation !== '') || isLoading) setExpanded(true);
  }, [explanation, isLoading]);

  useEffect(() => {
    if (!isVisible) setExpanded(false);
  }, [isVisible]);

  // The same fixed text for a new subject (the page analysis notice on a second double-click)
  // is no change of the answer: the new subject itself opens the closed card.
  const openForSubject = useEffectEvent(() => {
    if (isVisible && explanation !== undefined && explanation !== '') setExpanded(true);
  });
  useEffect(() => {
    if (subjectNumber > 0) openForSubject();
  }, [subjectNumber]);

  // A new subject shown with nothing answered and nothing on its way asks for an explanation.
  // Only a change of subject or of visibility starts one: the answer and the loading state are
  // read at that moment, and their own changes ask for nothing.
  const explainUnanswered = useEffectEvent(() => {
    if ((explanation !== undefined && explanation !== '') || isLoading) return;
    setExpanded(true);
    onExplain();
  });
  useEffect(() => {
    if (!isVisible || selectedText === '' || selectedText === VISUAL_ANALYSIS) return;
    explainUnanswered();
  }, [selectedText, isVisible]);

  const answer = useMemo(() => parseAnswer(explanation ?? ''), [explanation]);

  const closeCard = (event: MouseEvent) => {
    event.stopPropagation();
    setExpanded(false);
    onExpandChange?.(false);
  };

  // The sketch drawing code loads while the sketch is being made, not once it has arrived.
  const sketch = (event: MouseEvent<HTMLButtonElement>) => {
    void preloadSketchRenderer();
    onSketch(event);
  };

  const verify = (event: MouseEvent) => {
    event.stopPropagation();
    console.log('Inquisitor button clicked');
    onVerify();
  };

  return (
    <div
      className="fixed left-0 top-0 bottom-0 z-[100] pointer-events-none"
      style={leftInset > 0 ? { left: leftInset } : undefined}
      data-testid="alchemist-panel"
    >
      <button
        type="button"
        onClick={onCloseBook}
        className={`pointer-events-auto absolute left-6 top-12 flex items-center gap-1 whitespace-nowrap rounded-full border border-[#E5E0D8] dark:border-[#3D3835] bg-white/90 dark:bg-[#2E2A28]/90 px-4 py-2 text-xs font-bold uppercase ${wide} text-[#666] dark:text-[#9A958D] shadow-sm hover:border-[#C5A065] dark:hover:border-[#D4AF6A] transition-colors`}
      >
        <ChevronLeft size={14} />
        {t.backToLibrary}
      </button>
      {isVisible && expanded ? (
        // The card is centred between the pill and the reading screen's toolbar, never under it.
        <div className="absolute left-4 top-24 bottom-16 flex items-center pointer-events-none">
          <div
            data-testid="alchemist-card"
            className="pointer-events-auto relative w-[450px] max-h-[min(80vh,100%)] overflow-y-auto custom-scrollbar rounded-xl border border-[#E5E0D8] dark:border-[#3D3835] bg-[#FDFCFB]/95 dark:bg-[#242120]/95 backdrop-blur-md p-6 shadow-2xl flex flex-col gap-4 animate-slide-in-left"
          >
            <div className="absolute top-0 left-0 right-0 h-1.5 bg-[#F7F5F0] dark:bg-[#1A1816]" />
            <div className="flex items-center justify-between gap-3">
              <div className={`flex items-center gap-2 text-xs font-bold uppercase ${wide} text-[#999] dark:text-[#9A958D]`}>
                <FlaskConical size={16} className="text-[#C5A065]" />
                {t.alchemist.title}
              </div>
              <div className="flex items-center gap-3">
                {!isLoading ? (
                  <>
                    <button
                      type="button"
                      title="Sketch this concept"
                      onClick={sketch}
                      className={`${HEADER_BUTTON} ${rightToLeft ? 'tracking-normal' : 'tracking-wider'}`}
                    >
                      <Pen size={12} />
                      {t.alchemist.sketch}
                    </button>
                    <button
                      type="button"
                      title="Consult The Inquisitor"
                      onClick={verify}
                      className={`${HEADER_BUTTON} ${rightToLeft ? 'tracking-normal' : 'tracking-wider'}`}
                    >
                      <Scale size={12} />
                      {t.inquisitor.button}
                    </button>
                  </>
                ) : null}
                <button
                  type="button"
                  onClick={closeCard}
                  aria-label="Close"
                  className="text-[#999] hover:text-[#2A2A2A] dark:text-[#9A958D] dark:hover:text-[#E8E4DC] transition-colors"
                >
                  <X size={16} />
                </button>
              </div>
            </div>
            {analyzedImage ? (
              <div className="rounded border border-[#E5E0D8] dark:border-[#3D3835] bg-[#F7F5F0] dark:bg-[#1A1816] p-1">
                <img src={analyzedImage} alt="Analyzed Region" className="w-full max-h-[150px] object-contain" />
              </div>
            ) : selectedText && selectedText !== VISUAL_ANALYSIS ? (
              <p
                dir="auto"
                data-testid="alchemist-subject"
                className="italic font-sans text-sm text-[#666] dark:text-[#9A958D] border-l-4 border-[#E5E0D8] dark:border-[#3D3835] pl-3 line-clamp-3"
              >
                "{selectedText}"
              </p>
            ) : null}
            <div className="h-px bg-[#E5E0D8] dark:bg-[#3D3835] opacity-50" />
            <div className="min-h-[100px]">
              {isLoading ? (
                <div className="flex flex-col items-center justify-center gap-3 py-6">
                  <FlaskConical size={24} className="text-[#C5A065] animate-bounce" />
                  <p className="italic font-serif text-[#888] animate-pulse">{loadingMessage}</p>
                </div>
              ) : (
                <div
                  data-testid="alchemist-answer"
                  dir={rightToLeft ? 'rtl' : 'auto'}
                  className={`flex flex-col gap-2 font-serif text-[#4A4A4A] dark:text-[#E8E4DC] leading-relaxed ${rightToLeft ? 'text-right' : ''}`}
                >
                  {answer.map((element) => (
                    <AnswerLine key={element.key} element={element} />
                  ))}
                  <Sources metadata={groundingMetadata} heading={t.inquisitor.findings} />
                </div>
              )}
            </div>
            {!isLoading ? (
              <div className={`text-right text-xs font-bold uppercase ${wide} text-[#C5A065] dark:text-[#D4AF6A]`}>{t.alchemist.signature}</div>
            ) : null}
          </div>
        </div>
      ) : null}
    </div>
  );
}
