// The reading screen's page model, zoom steps and keys, as plain functions.

import { BookType } from '../shell/bookModel';
import type { ViewOffer } from './readingView';

export const INITIAL_SCALE = 1.75;
export const RESET_SCALE = 1.5;
export const MIN_SCALE = 0.5;
export const MAX_SCALE = 3;
export const SCALE_STEP = 0.25;

function wholeNumber(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.trunc(value) : 0;
}

/** The page count shown before a view reports one: the stored count, or 1 when it is 0 or missing. */
export function initialTotalPages(stored: unknown): number {
  const count = wholeNumber(stored);
  return count > 0 ? count : 1;
}

/** Keeps a page index inside 0 … totalPages − 1. */
export function clampPageIndex(index: number, totalPages: number): number {
  const last = Math.max(0, totalPages - 1);
  return Math.min(Math.max(0, wholeNumber(index)), last);
}

/**
 * The page index the screen opens at. PDF books wait for the document's own count before a stored
 * index beyond the end is corrected; the other kinds keep the stored count, so it is corrected at once.
 */
export function initialPageIndex(type: BookType, storedPage: unknown, totalPages: number): number {
  const index = Math.max(0, wholeNumber(storedPage));
  return type === BookType.PDF ? index : clampPageIndex(index, totalPages);
}

/** New page state once a view has reported its page count; a count below 1 changes nothing. */
export function applyReportedPageCount(pageIndex: number, reported: number): { pageIndex: number; totalPages: number } | null {
  const count = wholeNumber(reported);
  if (count < 1) return null;
  return { pageIndex: clampPageIndex(pageIndex, count), totalPages: count };
}

export function canGoNext(offer: Pick<ViewOffer, 'stopsAtEnds'>, pageIndex: number, totalPages: number): boolean {
  return !offer.stopsAtEnds || pageIndex < totalPages - 1;
}

export function canGoPrev(offer: Pick<ViewOffer, 'stopsAtEnds'>, pageIndex: number): boolean {
  return !offer.stopsAtEnds || pageIndex > 0;
}

/**
 * Reads the page box: leading digits as a decimal number; a number from 1 to the count gives the
 * 0-based index, anything else null (the box then shows the current page again).
 */
export function parsePageEntry(text: string, totalPages: number): number | null {
  const n = Number.parseInt(text, 10);
  if (!Number.isFinite(n) || n < 1 || n > totalPages) return null;
  return n - 1;
}

/** A 1-based page number from a companion to a page index, never below 0; the view keeps it within its pages. */
export function indexFromPageNumber(pageNumber: number): number {
  return Math.max(0, Math.trunc(pageNumber) - 1);
}

export function zoomIn(scale: number): number {
  return Math.min(MAX_SCALE, scale + SCALE_STEP);
}

export function zoomOut(scale: number): number {
  return Math.max(MIN_SCALE, scale - SCALE_STEP);
}

export function zoomPercent(scale: number): string {
  return `${Math.round(scale * 100)}%`;
}

/** The toolbar groups shown for what a view offers. */
export function toolbarLayout(offer: ViewOffer, aiEnabled: boolean) {
  return {
    paging: offer.paging,
    pageBox: offer.paging,
    lens: offer.paging,
    zoom: offer.zoom,
    alchemist: aiEnabled && offer.snip,
    cartographer: aiEnabled,
    archivist: aiEnabled,
  };
}

export interface KeyState {
  snipArmed: boolean;
  alchemistVisible: boolean;
  lensActive: boolean;
}

// 'lensHold': the automatic repeat of a held M; it changes nothing, but it is still the screen's key.
export type KeyAction = 'disarmSnip' | 'hideAlchemist' | 'lensOff' | 'lensOn' | 'lensHold' | null;

export interface KeyInput {
  type: 'keydown' | 'keyup';
  key: string;
  repeat?: boolean;
}

/**
 * What a key press or release on the reading screen does. No key turns pages. A press with an
 * action belongs to the screen: it does not also reach the focused field.
 */
export function keyAction(input: KeyInput, state: KeyState): KeyAction {
  const isM = input.key === 'm' || input.key === 'M';
  if (input.type === 'keyup') return isM ? 'lensOff' : null;
  if (input.key === 'Escape') {
    if (state.snipArmed) return 'disarmSnip';
    if (state.alchemistVisible) return 'hideAlchemist';
    if (state.lensActive) return 'lensOff';
    return null;
  }
  if (isM && !state.snipArmed) return input.repeat ? 'lensHold' : 'lensOn';
  return null;
}

/** Outcome of one move of the picture-book drag: pan, or turn and stop dragging. */
export type PanStep = { kind: 'scroll'; left: number; top: number } | { kind: 'next' } | { kind: 'prev' };

export interface PanInput {
  start: { x: number; y: number; scrollLeft: number; scrollTop: number };
  pointer: { x: number; y: number };
  scrollLeft: number;
  clientWidth: number;
  scrollWidth: number;
  pageIndex: number;
  totalPages: number;
}

export function panStep(input: PanInput): PanStep {
  const walkX = (input.pointer.x - input.start.x) * 1.5;
  const walkY = (input.pointer.y - input.start.y) * 1.5;
  const atRightEnd = input.scrollLeft + input.clientWidth >= input.scrollWidth - 10;
  const atLeftEnd = input.scrollLeft <= 10;
  if (atRightEnd && walkX < -100 && input.pageIndex < input.totalPages - 1) return { kind: 'next' };
  if (atLeftEnd && walkX > 100 && input.pageIndex > 0) return { kind: 'prev' };
  return { kind: 'scroll', left: input.start.scrollLeft - walkX, top: input.start.scrollTop - walkY };
}

/** Page turn of a PDF drag: the unscaled horizontal travel must exceed 100 px. */
export function dragTurn(travelX: number): 'next' | 'prev' | null {
  if (travelX > 100) return 'prev';
  if (travelX < -100) return 'next';
  return null;
}

/**
 * Whether a click with this press count ends a double press. The engine counts a double press that
 * follows another soon at the same place on as its third and fourth presses, and sends no dblclick
 * for those: every second press of a run ends one.
 */
export function isDoublePress(pressCount: number): boolean {
  return pressCount >= 2 && pressCount % 2 === 0;
}

/** The Cartographer's context id: the book's id, a hyphen and the 0-based page index. */
export function cartographerContextId(bookId: string, pageIndex: number): string {
  return `${bookId}-${pageIndex}`;
}
