// A stand-in of pdf.js's worker for the unit tests: each one notes in `started` that it was
// started, and keeps whether it was ended.
export function pdfWorkerStandIn(started: { destroyed: boolean }[]) {
  return class {
    destroyed = false;
    promise = Promise.resolve();
    constructor() {
      started.push(this);
    }
    destroy() {
      this.destroyed = true;
    }
  };
}
