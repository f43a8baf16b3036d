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
