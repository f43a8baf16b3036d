// Client of the back-end service's AI answers: the companions' prompts, the request to
// `/illuminate` with the signed-in user's token, and the in-character failure texts.
// (Contract only; the requests are filled in next.)

export interface GroundingChunk {
  web?: { uri?: string; title?: string };
  [key: string]: unknown;
}

export interface GroundingMetadata {
  groundingChunks?: GroundingChunk[];
  [key: string]: unknown;
}

export interface VerifyResult {
  text: string;
  groundingMetadata: GroundingMetadata | null;
}

export function toPromptLanguage(language: string): string {
  return language;
}

export async function callIlluminate(_prompt: string, _context?: string, _image?: string): Promise<string> {
  return '';
}

export async function blobUrlToBase64(_url: string): Promise<string> {
  return '';
}

export async function explainText(_text: string, _language = 'English', _context?: string): Promise<string> {
  return '';
}

export async function analyzeImage(_image: string, _language = 'English'): Promise<string> {
  return '';
}

export async function sketchConcept(_text: string, _language = 'English'): Promise<string> {
  return '';
}

export async function verifyClaim(_text: string, _language = 'English'): Promise<VerifyResult> {
  return { text: '', groundingMetadata: null };
}
