// The Alchemist's side of the reading screen: how a subject reaches it (a text selection, a region
// snipped from a PDF page or a picture, a picture in an EPUB book, a double-click on a PDF page), the
// requests made for it, the per-page sketches, the Inquisitor's verification, and what the panel
// and the sketch viewer are handed.
//
// Requests are neither serialised nor cancelled. Each subject and each request takes a fresh number;
// an answer is applied only while its number is still the newest and the screen is still there, so
// a late answer never lands on a newer subject, never ends its waiting line, and never touches a
// closed book.

import { startTransition, useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from 'react';
import { BookType } from '../../shell/bookModel';
import { analyzeImage, explainText, isRateLimited, sketchConcept, verifyClaim, type GroundingMetadata, type VerifyResult } from '../../services/aiClient';
import { aiFailureText } from '../../services/aiFailureText';
import {
  EXPLAIN_FAILED_TEXT,
  MISSED_REGION_TEXT,
  NEED_ANALYSIS_TEXT,
  NEED_ANALYSIS_TO_SKETCH_TEXT,
  PAGE_ANALYSIS_TEXT,
  PICTURE_FAILED_TEXT,
  REGION_FAILED_TEXT,
  SKETCHING_MESSAGE,
  VERIFYING_MESSAGE,
  VERIFY_FAILED_TEXT,
  VISUAL_ANALYSIS,
  WORKING_MESSAGE,
  CLIENT_FAILURE_TEXTS,
  isFailedSketch,
  isVerifiableAnswer,
} from './alchemistTexts';
import { dragRect, isEmptySnip, pdfCropRegion, pictureCut, type CanvasRegion, type Point, type SnipRect } from './snipGeometry';

/** What the Alchemist needs of the PDF page view the reading screen hands it: a region cut out. */
interface PdfPageHandle {
  crop(rect: CanvasRegion): Promise<string | undefined>;
}

const CONTEXT_LIMIT = 5000;

export interface AlchemistOptions {
  aiEnabled: boolean;
  language: string;
  type: BookType;
  pageIndex: number;
  pageText: string;
  rootRef: RefObject<HTMLElement | null>;
  pdfRef: RefObject<PdfPageHandle | null>;
  pictureRef: RefObject<HTMLImageElement | null>;
}

interface Subject {
  selectedText: string;
  analyzedImage: string | undefined;
  marginaliaContent: string | undefined;
  alchemistExplanation: string | undefined;
}

const EMPTY_SUBJECT: Subject = {
  selectedText: '',
  analyzedImage: undefined,
  marginaliaContent: undefined,
  alchemistExplanation: undefined,
};

const selectionText = (selection: Selection | null | undefined) => selection?.toString().trim() ?? '';

/** The text for a failed request: the used-up allowance is named; other failures keep their own. */
const failureText = (error: unknown, language: string, otherwise: string) => (isRateLimited(error) ? aiFailureText('limit', language) : otherwise);

/** Cuts the snipped rectangle out of the page or picture shown, as a JPEG data URL. */
async function cutRegion(
  rect: SnipRect,
  type: BookType,
  root: HTMLElement | null,
  pdf: PdfPageHandle | null,
  picture: HTMLImageElement | null,
): Promise<string | undefined> {
  const rootBox = root?.getBoundingClientRect();
  const origin: Point = { x: rootBox?.left ?? 0, y: rootBox?.top ?? 0 };
  if (type === BookType.PDF) {
    const canvas = root?.querySelector('canvas');
    if (!canvas || !pdf) return undefined;
    const layoutWidth = parseFloat(canvas.style.width) || canvas.offsetWidth;
    return pdf.crop(pdfCropRegion(rect, origin, canvas.getBoundingClientRect(), layoutWidth));
  }
  if (type === BookType.MANGA) {
    if (!picture) return undefined;
    const cut = pictureCut(rect, origin, picture.getBoundingClientRect(), { width: picture.naturalWidth, height: picture.naturalHeight });
    if (!cut) return undefined;
    const out = document.createElement('canvas');
    out.width = cut.width;
    out.height = cut.height;
    const context = out.getContext('2d');
    if (!context) return undefined;
    context.drawImage(picture, cut.sx, cut.sy, cut.sw, cut.sh, 0, 0, cut.width, cut.height);
    return out.toDataURL('image/jpeg');
  }
  return undefined;
}

export function useAlchemist({ aiEnabled, language, type, pageIndex, pageText, rootRef, pdfRef, pictureRef }: AlchemistOptions) {
  const [subject, setSubject] = useState<Subject>(EMPTY_SUBJECT);
  const [sketch, setSketch] = useState<string | undefined>(undefined);
  const [verification, setVerification] = useState<VerifyResult | undefined>(undefined);
  const [isLoading, setIsLoading] = useState(false);
  const [loadingMessage, setLoadingMessage] = useState(WORKING_MESSAGE);
  const [alchemistVisible, setAlchemistVisible] = useState(false);
  const [snipMode, setSnipMode] = useState(false);
  const [snipRect, setSnipRect] = useState<SnipRect | null>(null);
  const [subjectNumber, setSubjectNumber] = useState(0);

  // The newest values, for handlers that run after an await or from a stale render.
  const latest = useRef({ subject, aiEnabled, language, type, pageIndex, pageText });
  latest.current = { subject, aiEnabled, language, type, pageIndex, pageText };
  const alchemistVisibleRef = useRef(alchemistVisible);
  alchemistVisibleRef.current = alchemistVisible;
  const sketchesByPage = useRef(new Map<number, string>());
  const snipRef = useRef<{ armed: boolean; start: Point | null; rect: SnipRect | null }>({ armed: false, start: null, rect: null });

  const mounted = useRef(true);
  const requestNumber = useRef(0);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const nextRequest = () => {
    requestNumber.current += 1;
    return requestNumber.current;
  };
  const isCurrent = (request: number) => mounted.current && request === requestNumber.current;

  const updateSubject = (change: Partial<Subject>) => {
    latest.current.subject = { ...latest.current.subject, ...change };
    setSubject((previous) => ({ ...previous, ...change }));
  };

  /** A new subject: earlier answers no longer belong, nor does their waiting line. */
  const startSubject = (next: Subject, loading: boolean) => {
    const request = nextRequest();
    latest.current.subject = next;
    setSubject(next);
    setSubjectNumber(request);
    setVerification(undefined);
    setAlchemistVisible(true);
    setLoadingMessage(WORKING_MESSAGE);
    setIsLoading(loading);
    return request;
  };

  // ---- explanation ----
  const explainSelection = useCallback(async () => {
    const { subject: current, language: lang, pageText: text } = latest.current;
    if (current.selectedText === VISUAL_ANALYSIS) return;
    const request = nextRequest();
    setVerification(undefined);
    setSketch(undefined);
    updateSubject({ alchemistExplanation: undefined });
    setLoadingMessage(WORKING_MESSAGE);
    setIsLoading(true);
    try {
      const answer = await explainText(current.selectedText, lang, text.slice(0, CONTEXT_LIMIT));
      if (isCurrent(request)) updateSubject({ marginaliaContent: answer, alchemistExplanation: answer });
    } catch (error) {
      console.error('Explanation failed:', error);
      if (isCurrent(request)) updateSubject({ marginaliaContent: failureText(error, latest.current.language, EXPLAIN_FAILED_TEXT) });
    } finally {
      if (isCurrent(request)) setIsLoading(false);
    }
  }, []);

  // ---- text selection ----
  const takeSelection = (text: string) => {
    if (text === '') return;
    const repeated = text === latest.current.subject.selectedText && alchemistVisibleRef.current;
    startSubject({ ...latest.current.subject, selectedText: text, analyzedImage: undefined, marginaliaContent: undefined }, false);
    setSketch(undefined);
    // The panel asks by itself for a new text; the same text again is asked for here.
    if (repeated) void explainSelection();
  };
  const captureSelection = () => {
    if (!latest.current.aiEnabled) return;
    takeSelection(selectionText(window.getSelection()));
  };

  const captureEpubSelection = (_range: string, contents: { window: Window }) => {
    if (!latest.current.aiEnabled) return;
    takeSelection(selectionText(contents?.window?.getSelection()));
  };

  // ---- pictures and pages ----
  const analyzePage = () => {
    if (!latest.current.aiEnabled) return;
    if (selectionText(window.getSelection()) !== '') return;
    startSubject({ selectedText: VISUAL_ANALYSIS, analyzedImage: undefined, marginaliaContent: PAGE_ANALYSIS_TEXT, alchemistExplanation: undefined }, false);
  };

  const analyzePicture = async (address: string) => {
    if (!latest.current.aiEnabled) return;
    const request = startSubject(
      { selectedText: VISUAL_ANALYSIS, analyzedImage: address, marginaliaContent: undefined, alchemistExplanation: undefined },
      true,
    );
    try {
      const answer = await analyzeImage(address, latest.current.language);
      if (isCurrent(request)) updateSubject({ marginaliaContent: answer, alchemistExplanation: answer });
    } catch (error) {
      console.error('Picture analysis failed:', error);
      if (isCurrent(request)) updateSubject({ marginaliaContent: failureText(error, latest.current.language, PICTURE_FAILED_TEXT) });
    } finally {
      if (isCurrent(request)) setIsLoading(false);
    }
  };

  // ---- region snip ----
  const disarmSnip = useCallback(() => {
    snipRef.current = { armed: false, start: null, rect: null };
    setSnipMode(false);
    setSnipRect(null);
  }, []);

  const startSnip = () => {
    if (!latest.current.aiEnabled) return;
    snipRef.current = { armed: true, start: null, rect: null };
    setSnipMode(true);
    setSnipRect(null);
    setAlchemistVisible(false);
  };

  const pointerOnRoot = (event: ReactPointerEvent): Point => {
    const box = rootRef.current?.getBoundingClientRect();
    return { x: event.clientX - (box?.left ?? 0), y: event.clientY - (box?.top ?? 0) };
  };

  const handleSnipDown = (event: ReactPointerEvent) => {
    if (!snipRef.current.armed) return;
    event.stopPropagation();
    event.preventDefault();
    const start = pointerOnRoot(event);
    const rect = { x: start.x, y: start.y, w: 0, h: 0 };
    snipRef.current = { armed: true, start, rect };
    setSnipRect(rect);
  };

  const handleSnipMove = (event: ReactPointerEvent) => {
    const { armed, start } = snipRef.current;
    if (!armed || !start) return;
    event.stopPropagation();
    event.preventDefault();
    const rect = dragRect(start, pointerOnRoot(event));
    snipRef.current = { armed, start, rect };
    setSnipRect(rect);
  };

  const finishSnip = async () => {
    const { armed, rect } = snipRef.current;
    if (!armed) return;
    if (!rect || isEmptySnip(rect) || !latest.current.aiEnabled) {
      disarmSnip();
      return;
    }
    // The picture is cut from the page as it is shown now, before the screen changes, and the
    // request goes out before the screen draws its new state.
    const cut = cutRegion(rect, latest.current.type, rootRef.current, pdfRef.current, pictureRef.current);
    // The region is the subject now: the earlier selection's highlight goes, and with it the text
    // that a later release on the page would take up again.
    window.getSelection()?.removeAllRanges();
    let request = 0;
    startTransition(() => {
      disarmSnip();
      request = startSubject({ selectedText: VISUAL_ANALYSIS, analyzedImage: undefined, marginaliaContent: undefined, alchemistExplanation: undefined }, true);
    });
    try {
      const picture = await cut;
      if (!isCurrent(request)) return;
      if (!picture) {
        updateSubject({ marginaliaContent: MISSED_REGION_TEXT });
        return;
      }
      const asked = analyzeImage(picture, latest.current.language);
      startTransition(() => updateSubject({ analyzedImage: picture }));
      const answer = await asked;
      if (isCurrent(request)) updateSubject({ marginaliaContent: answer, alchemistExplanation: answer });
    } catch (error) {
      console.error('Region analysis failed:', error);
      if (isCurrent(request)) updateSubject({ marginaliaContent: failureText(error, latest.current.language, REGION_FAILED_TEXT) });
    } finally {
      if (isCurrent(request)) setIsLoading(false);
    }
  };

  // ---- sketch ----
  const sketchRequests = useRef(new Map<number, number>());
  const handleSketch = async () => {
    const { subject: current, language: lang, pageIndex: page } = latest.current;
    console.log('handleSketch called. Selected Text:', current.selectedText);
    const stored = sketchesByPage.current.get(page);
    if (stored !== undefined && (current.selectedText === '' || current.selectedText === VISUAL_ANALYSIS)) {
      console.log('Using cached sketch for page', page);
      setSketch(stored);
      return;
    }
    let source = current.selectedText;
    if (source === VISUAL_ANALYSIS) {
      // Never a failure text or one of the screen's fixed texts as the concept to sketch.
      if (isVerifiableAnswer(current.alchemistExplanation)) {
        console.log('Sketching from original Alchemist explanation.');
        source = current.alchemistExplanation;
      } else if (isVerifiableAnswer(current.marginaliaContent)) {
        console.log('Sketching from current marginaliaContent.');
        source = current.marginaliaContent;
      } else {
        console.warn('Cannot sketch Visual Analysis without explanation.');
        if (current.marginaliaContent) updateSubject({ marginaliaContent: NEED_ANALYSIS_TO_SKETCH_TEXT });
        return;
      }
    }
    const request = nextRequest();
    const pageRequest = (sketchRequests.current.get(page) ?? 0) + 1;
    sketchRequests.current.set(page, pageRequest);
    setIsLoading(true);
    setLoadingMessage(SKETCHING_MESSAGE);
    setSketch(undefined);
    try {
      console.log('Calling sketchConcept with:', `${source.slice(0, 100)}...`);
      const result = await sketchConcept(source, lang);
      console.log('Received sketch:', result);
      if (!mounted.current) return;
      // A failed request leaves the page's stored sketch as it was, so the next Sketch asks again;
      // an older request for the page never replaces a newer one's sketch.
      if (!isFailedSketch(result) && sketchRequests.current.get(page) === pageRequest) sketchesByPage.current.set(page, result);
      // The client's failure text is said in the panel, not handed to the viewer as a diagram.
      if (isCurrent(request)) {
        if (CLIENT_FAILURE_TEXTS.includes(result.trim())) updateSubject({ marginaliaContent: result.trim() });
        else setSketch(result);
      }
    } catch (error) {
      console.error('Sketch failed:', error);
      if (isCurrent(request) && isRateLimited(error)) updateSubject({ marginaliaContent: aiFailureText('limit', lang) });
    } finally {
      if (isCurrent(request)) {
        setIsLoading(false);
        setLoadingMessage(WORKING_MESSAGE);
      }
    }
  };

  // Each page shows its own sketch again when it is turned to.
  useEffect(() => {
    setSketch(sketchesByPage.current.get(pageIndex));
  }, [pageIndex]);

  // ---- verification ----
  const handleVerify = async () => {
    const { subject: current, language: lang } = latest.current;
    console.log('handleVerify called. Selected Text:', current.selectedText);
    let claim = current.selectedText;
    if (claim === VISUAL_ANALYSIS) {
      // Never the client's failure texts or the screen's own fixed texts as a claim.
      if (!isVerifiableAnswer(current.marginaliaContent)) {
        console.warn('Cannot verify Visual Analysis without valid explanation.');
        updateSubject({ marginaliaContent: NEED_ANALYSIS_TEXT });
        return;
      }
      console.log('Verifying Visual Analysis explanation.');
      claim = current.marginaliaContent;
    }
    const request = nextRequest();
    setIsLoading(true);
    setLoadingMessage(VERIFYING_MESSAGE);
    setAlchemistVisible(true);
    updateSubject({ marginaliaContent: undefined });
    setSketch(undefined);
    setVerification(undefined);
    try {
      console.log('Calling verifyClaim with:', `${claim.slice(0, 50)}...`);
      const result = await verifyClaim(claim, lang);
      console.log('verifyClaim result:', result);
      if (isCurrent(request)) {
        updateSubject({ marginaliaContent: result?.text });
        setVerification(result);
      }
    } catch (error) {
      console.error('Verification failed:', error);
      if (isCurrent(request)) updateSubject({ marginaliaContent: failureText(error, latest.current.language, VERIFY_FAILED_TEXT) });
    } finally {
      if (isCurrent(request)) {
        setIsLoading(false);
        setLoadingMessage(WORKING_MESSAGE);
      }
    }
  };

  const groundingMetadata: GroundingMetadata | undefined = verification?.groundingMetadata ?? undefined;

  return {
    selectedText: subject.selectedText,
    subjectNumber,
    analyzedImage: subject.analyzedImage,
    marginaliaContent: subject.marginaliaContent,
    alchemistExplanation: subject.alchemistExplanation,
    sketch,
    verification,
    groundingMetadata,
    isLoading,
    loadingMessage,
    alchemistVisible,
    setAlchemistVisible,
    snipMode,
    snipRect,
    startSnip,
    disarmSnip,
    handleSnipDown,
    handleSnipMove,
    finishSnip,
    captureSelection,
    captureEpubSelection,
    analyzePage,
    analyzePicture,
    explainSelection,
    handleSketch,
    handleVerify,
    closeSketch: () => setSketch(undefined),
  };
}
