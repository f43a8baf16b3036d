// A promise bounded in time, for waits on code that may never settle (a stalled look-up, a book
// that never finishes opening).

/** Settles with the promise, or fails with `message` once `ms` have passed; the timer is cleared either way. */
export function withinTime<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}
