import { BookType } from '../shell/bookModel';

/** The extension of a path: the part after its last ".", in lower case (the whole path when it has none). */
export function pathExtension(path: string): string {
  const dot = path.lastIndexOf('.');
  return (dot === -1 ? path : path.slice(dot + 1)).toLowerCase();
}

/** The media type of a picture book's file, from its path. */
export function imageMediaType(path: string): string {
  switch (pathExtension(path)) {
    case 'png':
      return 'image/png';
    case 'webp':
      return 'image/webp';
    default:
      return 'image/jpeg';
  }
}

/**
 * The media type under which a book's bytes are wrapped as an object, or null for kinds whose
 * content is text (TEXT) or that are not read at all.
 */
export function blobMediaType(type: BookType, path: string): string | null {
  switch (type) {
    case BookType.PDF:
      return 'application/pdf';
    case BookType.EPUB:
      return 'application/epub+zip';
    case BookType.MANGA:
      return imageMediaType(path);
    default:
      return null;
  }
}
