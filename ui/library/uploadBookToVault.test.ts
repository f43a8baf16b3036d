import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { LibraryBook } from '../shell/bookModel';
import type { AuthSession } from '../shell/authClient';

vi.mock('../shell/bridge', () => ({ invokeCommand: vi.fn() }));
vi.mock('../services/vaultClient', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../services/vaultClient')>()),
  uploadVaultFile: vi.fn(),
}));

import { invokeCommand } from '../shell/bridge';
import { uploadVaultFile, VaultStatusError } from '../services/vaultClient';
import { uploadBookToVault, uploadFailureMessage, vaultFileName } from './uploadBookToVault';

const invoke = vi.mocked(invokeCommand);
const upload = vi.mocked(uploadVaultFile);
const session = { access_token: 'tok', user: { id: 'u1', email: 'a@b.c' } } as unknown as AuthSession;

function book(path: string): LibraryBook {
  return { id: '1', title: 't', author: 'a', type: 'EPUB', content: '', path, addedAt: 0, currentPage: 0, totalPages: 0 };
}

function context(s: AuthSession | null = session) {
  return { session: s, onNotification: vi.fn(), fetchProfile: vi.fn().mockResolvedValue(undefined) };
}

beforeEach(() => {
  vi.resetAllMocks();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('vaultFileName', () => {
  it.each([
    ['/home/me/Books/Dune.epub', 'Dune.epub'],
    ['Dune.epub', 'Dune.epub'],
    ['/home/me/back\\slash.pdf', 'back\\slash.pdf'],
    ['/home/me/Books/', 'book.bin'],
    ['', 'book.bin'],
  ])('%j is uploaded as %j', (path, name) => {
    expect(vaultFileName(path)).toBe(name);
  });
});

describe('uploadFailureMessage', () => {
  it.each([
    [new Error('File already exists in the vault.'), 'File already exists in the vault.'],
    [new Error(''), 'Error'],
    ['Error: No such file or directory (os error 2)', 'No such file or directory (os error 2)'],
    [new Error('Error: quota Error: full'), 'quota Error: full'],
    [new TypeError('Failed to fetch'), 'Failed to fetch'],
  ])('%s is shown as %j', (error, text) => {
    expect(uploadFailureMessage(error)).toBe(text);
  });
});

describe('uploadBookToVault', () => {
  it('reads the file, uploads its bytes, reports and reads the profile again', async () => {
    invoke.mockResolvedValue(btoa('hello'));
    upload.mockResolvedValue({ ok: true });
    const ctx = context();
    await uploadBookToVault(book('/home/me/Dune.epub'), ctx);
    expect(invoke).toHaveBeenCalledWith('read_book_content', { path: '/home/me/Dune.epub' });
    const [token, blob, name] = upload.mock.calls[0];
    expect(token).toBe('tok');
    expect(name).toBe('Dune.epub');
    expect(blob.type).toBe('application/octet-stream');
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as string);
      reader.readAsText(blob);
    });
    expect(text).toBe('hello');
    expect(ctx.onNotification).toHaveBeenCalledWith('Successfully uploaded Dune.epub to the cloud!', 'success');
    expect(ctx.fetchProfile).toHaveBeenCalledTimes(1);
    expect(console.log).toHaveBeenCalledWith('Upload success:', { ok: true });
  });

  it.each([
    ['no path', book(''), session],
    ['no session', book('/a.pdf'), null],
  ])('does nothing with %s', async (_name, b, s) => {
    const ctx = context(s);
    await uploadBookToVault(b, ctx);
    expect(invoke).not.toHaveBeenCalled();
    expect(ctx.onNotification).not.toHaveBeenCalled();
  });

  it.each([
    ['an unreadable file', () => invoke.mockRejectedValue('Error: Permission denied (os error 13)'), 'Permission denied (os error 13)'],
    [
      'a name already stored',
      () => upload.mockRejectedValue(new VaultStatusError(409, 'File already exists in the vault.')),
      'File already exists in the vault.',
    ],
    ['a refusal with an empty body', () => upload.mockRejectedValue(new VaultStatusError(500, '')), 'Error'],
    ['an unreachable vault', () => upload.mockRejectedValue(new TypeError('Failed to fetch')), 'Failed to fetch'],
  ])('reports %s as an error and keeps the usage', async (_name, arrange, message) => {
    invoke.mockResolvedValue(btoa('x'));
    arrange();
    const ctx = context();
    await expect(uploadBookToVault(book('/b/a.pdf'), ctx)).resolves.toBeUndefined();
    expect(ctx.onNotification).toHaveBeenCalledWith(message, 'error');
    expect(ctx.fetchProfile).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith('Cloud upload failed:', expect.anything());
  });
});
