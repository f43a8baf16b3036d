import { afterEach, describe, expect, it, vi } from 'vitest';
import { base64ToBytes, base64ToParts, decodeBase64Fallback } from './base64';

const b64 = (bytes: ArrayLike<number>) => btoa(String.fromCharCode(...Array.from(bytes)));
const codes = (text: string) => Array.from(text, (c) => c.charCodeAt(0));

type WithNative = { fromBase64?: unknown };
const engine = Uint8Array as unknown as WithNative;
const engineDecoder = engine.fromBase64;

// Each test runs on the fallback unless it installs a decoder of its own.
afterEach(() => {
  if (engineDecoder === undefined) delete engine.fromBase64;
  else engine.fromBase64 = engineDecoder;
});

describe('round trips', () => {
  const samples = ['', 'f', 'fo', 'foo', 'foob', 'fooba', 'foobar'];
  it.each(samples)('%j decodes like the reference, padding included', async (text) => {
    delete engine.fromBase64;
    const encoded = btoa(text);
    expect(Array.from(decodeBase64Fallback(encoded))).toEqual(codes(text));
    expect(Array.from(await base64ToBytes(encoded))).toEqual(codes(text));
  });

  it('decodes every byte value', async () => {
    delete engine.fromBase64;
    const bytes = Array.from({ length: 256 }, (_, i) => i);
    expect(Array.from(decodeBase64Fallback(b64(bytes)))).toEqual(bytes);
    expect(Array.from(await base64ToBytes(b64(bytes)))).toEqual(bytes);
  });

  it('skips whitespace as the engine does', () => {
    expect(Array.from(decodeBase64Fallback(' Zm9v\r\nYmFy\t'))).toEqual(codes('foobar'));
  });
});

describe('invalid text', () => {
  // "=" is padding only where it completes a group of four, as in the browser's decoder.
  it.each(['a', 'ab$d', 'abc\u0100', 'AA==AAAA', 'QQ=', 'QUI==', 'Q===', 'QUJD='])('the fallback rejects %j', (text) => {
    expect(() => atob(text)).toThrow();
    expect(() => decodeBase64Fallback(text)).toThrow(SyntaxError);
  });

  it('is rejected whole and sliced, also a padding in the middle hidden by a slice boundary', async () => {
    delete engine.fromBase64;
    await expect(base64ToBytes('ab$d')).rejects.toThrow();
    await expect(base64ToBytes('AA==AAAA', 4)).rejects.toThrow();
    await expect(base64ToParts('AAAA$AAAAAAA', (part) => part, 4)).rejects.toThrow();
  });
});

describe('slices', () => {
  it('decode across slice boundaries like the whole text, with whitespace anywhere', async () => {
    delete engine.fromBase64;
    const bytes = Array.from({ length: 1000 }, (_, i) => (i * 37) % 256);
    const text = b64(bytes);
    expect(Array.from(await base64ToBytes(text, 64))).toEqual(bytes);
    expect(Array.from(await base64ToBytes(`${text.slice(0, 10)}\n ${text.slice(10)}`, 64))).toEqual(bytes);
  });

  it('come as parts in order; a character split across slices still decodes', async () => {
    delete engine.fromBase64;
    const sentence = 'héllo wörld, ünïcode across slice boundaries';
    const bytes = new TextEncoder().encode(sentence);
    const decoder = new TextDecoder('utf-8');
    const pieces = await base64ToParts(b64(bytes), (part) => decoder.decode(part, { stream: true }), 8);
    expect(pieces.length).toBeGreaterThan(5);
    expect(pieces.join('') + decoder.decode()).toBe(sentence);
    const sizes = await base64ToParts(b64(bytes), (part) => part.length, 8);
    expect(sizes.slice(0, -1).every((n) => n === 6)).toBe(true);
  });
});

describe('decoder choice', () => {
  it('uses the engine decoder when there is one', async () => {
    const native = vi.fn(() => new Uint8Array([1, 2]));
    engine.fromBase64 = native;
    expect(Array.from(await base64ToBytes('AQI='))).toEqual([1, 2]);
    expect(native).toHaveBeenCalledWith('AQI=');
  });

  it('falls back to its own decoder without one', async () => {
    delete engine.fromBase64;
    expect(Array.from(await base64ToBytes('AQI='))).toEqual([1, 2]);
    await expect(base64ToBytes('AQI')).resolves.toEqual(new Uint8Array([1, 2]));
  });
});
