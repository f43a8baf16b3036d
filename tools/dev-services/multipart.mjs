// A small multipart/form-data reader for bodies held in memory.
import { HttpError } from './http-util.mjs';

const CRLF = Buffer.from('\r\n');

function malformed() {
  return new HttpError(400, 'Malformed multipart body');
}

function parseHeaders(text) {
  const headers = {};
  for (const line of text.split('\r\n')) {
    if (line === '') continue;
    const colon = line.indexOf(':');
    if (colon <= 0) throw malformed();
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return headers;
}

/** Parameters of a Content-Disposition value, with `filename*` (RFC 5987) preferred. */
export function parseDisposition(value) {
  const params = {};
  // Browsers do not backslash-escape inside the quotes (a backslash is part of the name), and
  // write a double quote as %22.
  const re = /;\s*([^=;\s]+)\s*=\s*(?:"([^"]*)"|([^;]*))/g;
  let match;
  while ((match = re.exec(value)) !== null) {
    const key = match[1].toLowerCase();
    params[key] = match[2] !== undefined ? match[2] : match[3].trim();
  }
  const result = { name: params.name, filename: undefined };
  if (params['filename*'] !== undefined) {
    const ext = /^([\w-]+)'[^']*'(.*)$/.exec(params['filename*']);
    if (ext) {
      try {
        result.filename = decodeURIComponent(ext[2]);
      } catch {
        throw malformed();
      }
    }
  }
  if (result.filename === undefined && params.filename !== undefined) {
    result.filename = params.filename.replace(/%22/g, '"');
  }
  return result;
}

/** Splits a multipart body into parts of { headers, name, filename, data }. */
export function parseMultipart(body, contentType) {
  const m = /;\s*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(String(contentType ?? ''));
  if (!m) throw new HttpError(400, 'Missing multipart boundary');
  const boundary = m[1] ?? m[2];
  const opening = Buffer.from(`--${boundary}`);
  const delimiter = Buffer.from(`\r\n--${boundary}`);
  let pos = body.indexOf(opening);
  if (pos < 0) throw malformed();
  pos += opening.length;
  const parts = [];
  for (;;) {
    if (body[pos] === 0x2d && body[pos + 1] === 0x2d) return parts; // closing "--"
    while (body[pos] === 0x20 || body[pos] === 0x09) pos += 1;
    if (!body.subarray(pos, pos + 2).equals(CRLF)) throw malformed();
    pos += 2;
    let headers = {};
    let contentStart;
    if (body.subarray(pos, pos + 2).equals(CRLF)) {
      contentStart = pos + 2;
    } else {
      const headerEnd = body.indexOf('\r\n\r\n', pos);
      if (headerEnd < 0) throw malformed();
      headers = parseHeaders(body.subarray(pos, headerEnd).toString('utf8'));
      contentStart = headerEnd + 4;
    }
    const next = body.indexOf(delimiter, contentStart);
    if (next < 0) throw malformed();
    const disposition = headers['content-disposition'] ? parseDisposition(headers['content-disposition']) : {};
    parts.push({ headers, name: disposition.name, filename: disposition.filename, data: body.subarray(contentStart, next) });
    pos = next + delimiter.length;
  }
}
