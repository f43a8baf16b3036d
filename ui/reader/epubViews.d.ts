// The piece of epub.js's section view that the EPUB view builds on (the package ships no types for it).
declare module 'epubjs/src/managers/views/iframe' {
  export default class IframeView {
    constructor(section: unknown, options?: unknown);
    settings: { method?: string };
    load(contents: string): Promise<unknown>;
    onLoad(event: Event, promise: unknown): void;
    contents?: unknown;
  }
}

// epub.js's rendition, made directly so that a book can have a second one (the page counter)
// without replacing the rendition the book itself keeps.
declare module 'epubjs/src/rendition' {
  import type Book from 'epubjs/types/book';
  import type Rendition from 'epubjs/types/rendition';
  const RenditionClass: new (book: Book, options?: Record<string, unknown>) => Rendition & { attachTo(element: Element): Promise<unknown> };
  export default RenditionClass;
}
