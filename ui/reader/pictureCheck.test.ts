import { describe, expect, test } from 'vitest';

import { pictureIsWhole } from './pictureCheck';

const bytes = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((part) => (typeof part === 'string' ? [...part].map((c) => c.charCodeAt(0)) : part)));
const segment = (marker: number, body: number[]) => [0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body];

// A JPEG's structure: start, an application segment holding a thumbnail (with its own end
// marker), a start of scan whose data holds a stuffed byte and a restart, and the end.
const thumbnail = [0xff, 0xd8, 0xff, 0xd9];
const header = [0xff, 0xd8, ...segment(0xe1, [0x45, 0x78, ...thumbnail]), ...segment(0xdb, Array(65).fill(1))];
const scan = [...segment(0xda, [1, 1, 0, 0, 63, 0]), 0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56];
const jpeg = [...header, ...scan, 0xff, 0xd9];
const progressive = [...header, ...scan, ...scan, 0xff, 0xd9];

const chunk = (type: string, length: number) => [0, 0, length >> 8, length & 0xff, ...bytes(type), ...Array(length + 4).fill(7)];
const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...chunk('IHDR', 13), ...chunk('IDAT', 40), ...chunk('IEND', 0)];

const webp = (declared: number, actual: number) => bytes('RIFF', [declared & 0xff, declared >> 8, 0, 0], 'WEBP', Array(actual - 4).fill(0));

describe('pictureIsWhole', () => {
  test.each([
    ['a whole JPEG', new Uint8Array(jpeg), true],
    ['a progressive JPEG of two scans', new Uint8Array(progressive), true],
    ['a JPEG with padding after its end', new Uint8Array([...jpeg, 0, 0, 0]), true],
    ['a JPEG cut in its scan data', new Uint8Array(jpeg.slice(0, header.length + 12)), false],
    ['a JPEG cut after the thumbnail, whose own end marker does not count', new Uint8Array(header.slice(0, 14)), false],
    ['a JPEG cut after its header', new Uint8Array(header), false],
    ['a JPEG of its start marker alone', new Uint8Array([0xff, 0xd8]), false],
    ['a whole PNG', new Uint8Array(png), true],
    ['a PNG without its end chunk', new Uint8Array(png.slice(0, png.length - 12)), false],
    ['a PNG cut inside its data', new Uint8Array(png.slice(0, 40)), false],
    ['a whole WebP', webp(20, 20), true],
    ['a WebP shorter than it says', webp(200, 20), false],
    ['bytes of no picture format', bytes('GIF89a'), true],
    ['no bytes', new Uint8Array(), true],
  ])('%s', (_, picture, whole) => {
    expect(pictureIsWhole(picture)).toBe(whole);
  });
});
