// A PDF document opened with pdf.js for the page view: its bytes handed to a worker of its own,
// a protected document's password asked for, and everything let go of when it closes.

import { useEffect, useRef, useState } from 'react';
import type { PDFDocumentLoadingTask, PDFDocumentProxy, PDFWorker } from 'pdfjs-dist';
import { takeDocumentBytes } from './documentBytes';
import { dropDocumentFonts, fontTrackingDocument, loadPdfJs, takePdfWorker } from './pdfEngine';
import { passwordCandidates, PDF_ENGINE_LIMITS } from './pdfLimits';
import { mendEncryption } from './pdfEncryption';
import { getTranslations } from '../shell/translations';
import { markMoment } from '../shell/timing';

/** What a protected document is waiting for: a password, or the reader giving up. */
export interface PasswordRequest {
  retry: boolean;
  answer: (password: string) => void;
  cancel: () => void;
}

// pdf.js's reasons for asking: none given yet, or the one given was wrong.
const INCORRECT_PASSWORD = 2;

export const PDF_LOAD_FAILURE_TEXT = 'This PDF could not be opened. The file may be damaged or not a PDF.';
export const PDF_EMPTY_TEXT = 'This PDF has no pages.';

function assetFolder(name: string): string {
  return new URL(`${import.meta.env.BASE_URL}pdfjs/${name}/`, document.baseURI).href;
}

export interface PdfDocumentEvents {
  onTotalPages: (count: number) => void;
  /** Told once when the document cannot be opened (damaged, or its password not given). */
  onFailure?: () => void;
  /** A new opening starts. */
  onOpen: () => void;
  /** The document closes: whatever is drawn from it stops first. */
  onClose: () => void;
}

/**
 * The document at the address, opened again whenever `restarts` grows; a new address releases
 * the old document and starts over. `protectedRef` tells whether the document asked for a password.
 */
export function usePdfDocument(url: string, restarts: number, language: string, events: PdfDocumentEvents) {
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [passwordRequest, setPasswordRequest] = useState<PasswordRequest | null>(null);
  const protectedRef = useRef(false);
  const languageRef = useRef(language);
  languageRef.current = language;
  const callbacks = useRef(events);
  useEffect(() => {
    callbacks.current = events;
  });

  // Loading: a new address releases the old document and starts over.
  useEffect(() => {
    let cancelled = false;
    let declined = false;
    protectedRef.current = false;
    let loadingTask: PDFDocumentLoadingTask | null = null;
    let worker: PDFWorker | null = null;
    const fonts = fontTrackingDocument();
    setDoc(null);
    setFailure(null);
    callbacks.current.onOpen();
    setPasswordRequest(null);
    const failWith = (text: string) => {
      setPasswordRequest(null);
      setFailure(text);
      callbacks.current.onFailure?.();
    };
    markMoment('open:view');
    void (async () => {
      try {
        const pdfjs = await loadPdfJs();
        if (cancelled) return;
        // The bytes read when the book was opened go to pdf.js's worker as they are (moved, not
        // copied); any other address (an object URL) pdf.js reads itself.
        const data = await takeDocumentBytes(url);
        if (cancelled) return;
        // A worker of this document's own (started ahead when the library was idle); it ends
        // with the document, and all its memory with it.
        worker = await takePdfWorker();
        if (cancelled) {
          worker?.destroy();
          return;
        }
        const options = {
          ...(worker ? { worker } : {}),
          cMapUrl: assetFolder('cmaps'),
          cMapPacked: true,
          standardFontDataUrl: assetFolder('standard_fonts'),
          wasmUrl: assetFolder('wasm'),
          iccUrl: assetFolder('iccs'),
          // A document's own functions are interpreted, never compiled to script.
          isEvalSupported: false,
          ...PDF_ENGINE_LIMITS,
          ownerDocument: fonts.ownerDocument,
        };
        // A file that asks for a password is read again once and, when its encryption dictionary
        // is one that other readers accept as it is (see pdfEncryption), opened mended.
        let mendTried = data === null;
        const open = (bytes: Uint8Array<ArrayBuffer> | null): Promise<PDFDocumentProxy> =>
          new Promise((resolve, reject) => {
            const task = pdfjs.getDocument({ ...(bytes ? { data: bytes } : { url }), ...options });
            loadingTask = task;
            // A protected document asks here, again after a wrong password, until the reader
            // gives up. The password is handed to pdf.js and kept nowhere else. A typed password
            // is tried in each of its encodings before it is called wrong.
            let forms: string[] = [];
            const ask = (update: (password: string) => void, reason: number) => {
              const nextForm = forms.shift();
              if (reason === INCORRECT_PASSWORD && nextForm !== undefined) {
                update(nextForm);
                return;
              }
              forms = [];
              setPasswordRequest({
                retry: reason === INCORRECT_PASSWORD,
                answer: (password) => {
                  setPasswordRequest(null);
                  forms = passwordCandidates(password);
                  update(forms.shift() ?? password);
                },
                cancel: () => {
                  declined = true;
                  failWith(getTranslations(languageRef.current).reader.passwordProtected);
                  void task.destroy();
                },
              });
            };
            task.onPassword = (update: (password: string) => void, reason: number) => {
              if (cancelled) return;
              protectedRef.current = true;
              if (mendTried) {
                ask(update, reason);
                return;
              }
              mendTried = true;
              void takeDocumentBytes(url)
                .then((again) => {
                  if (cancelled) return;
                  if (!again || !mendEncryption(again)) {
                    ask(update, reason);
                    return;
                  }
                  void task.destroy().catch(() => undefined);
                  open(again).then(resolve, reject);
                })
                .catch(() => {
                  if (!cancelled) ask(update, reason);
                });
            };
            task.promise.then(resolve, (error: unknown) => {
              // A task given up for a mended opening says nothing of its own.
              if (task === loadingTask) reject(error);
            });
          });
        const loaded = await open(data);
        if (cancelled) return;
        markMoment('open:parsed');
        setPasswordRequest(null);
        if (loaded.numPages < 1) {
          failWith(PDF_EMPTY_TEXT);
          return;
        }
        setDoc(loaded);
        callbacks.current.onTotalPages(loaded.numPages);
      } catch (error) {
        if (cancelled || declined) return;
        console.error('Error loading PDF:', error);
        failWith(PDF_LOAD_FAILURE_TEXT);
      }
    })();
    return () => {
      cancelled = true;
      callbacks.current.onClose();
      // The loading task lets go of the document on this side; the worker ends at once, whatever
      // it is doing (a worker busy with a page that never ends would never answer the task's
      // farewell), and the document's fonts and faces are let go of with it.
      void loadingTask?.destroy().catch(() => undefined);
      worker?.destroy();
      dropDocumentFonts(loadingTask);
      fonts.release();
    };
  }, [url, restarts]);

  return { doc, failure, passwordRequest, protectedRef };
}
