import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deleteVaultFile, listVaultFiles, uploadVaultFile, VaultStatusError } from './vaultClient';
import { buildSettings } from '../shell/buildSettings';

const fetchMock = vi.fn<typeof fetch>();

beforeEach(() => {
  fetchMock.mockReset();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

function reply(status: number, body: string) {
  return new Response(status === 204 ? null : body, { status });
}

describe('uploadVaultFile', () => {
  it('posts the file as the multipart field "file" with the bearer token', async () => {
    fetchMock.mockResolvedValue(reply(200, '{"key":"Dune.epub"}'));
    const blob = new Blob([new Uint8Array([1, 2, 3])], { type: 'application/octet-stream' });
    await expect(uploadVaultFile('tok', blob, 'Dune.epub')).resolves.toEqual({ key: 'Dune.epub' });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${buildSettings.backendBaseUrl}/upload`);
    expect(init?.method).toBe('POST');
    expect(init?.headers).toEqual({ Authorization: 'Bearer tok' });
    const file = (init?.body as FormData).get('file') as File;
    expect(file.name).toBe('Dune.epub');
    expect(file.size).toBe(3);
  });

  it.each([
    [409, 'already there', 'File already exists in the vault.'],
    [413, 'Quota exceeded', 'Quota exceeded'],
    [500, '', ''],
  ])('rejects a %d reply with the message %j', async (status, body, message) => {
    fetchMock.mockResolvedValue(reply(status, body));
    const failure = uploadVaultFile('t', new Blob([]), 'a.pdf');
    await expect(failure).rejects.toBeInstanceOf(VaultStatusError);
    await expect(failure).rejects.toMatchObject({ status, message });
  });

  it('rejects a success body that is not JSON', async () => {
    fetchMock.mockResolvedValue(reply(200, 'ok'));
    await expect(uploadVaultFile('t', new Blob([]), 'a.pdf')).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe('listVaultFiles', () => {
  it('gets the list with the bearer token, in the order received', async () => {
    const files = [
      { key: 'b.pdf', size: 2, last_modified: '2024-01-02T00:00:00Z' },
      { key: 'a.pdf', size: 1, last_modified: '2024-01-01T00:00:00Z' },
    ];
    fetchMock.mockResolvedValue(reply(200, JSON.stringify(files)));
    await expect(listVaultFiles('tok')).resolves.toEqual(files);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${buildSettings.backendBaseUrl}/storage/files`);
    expect(init?.headers).toEqual({ Authorization: 'Bearer tok' });
  });

  it('leaves out entries without a text key', async () => {
    fetchMock.mockResolvedValue(reply(200, JSON.stringify([null, 3, { size: 1 }, { key: 'ok', size: 1 }])));
    await expect(listVaultFiles('t')).resolves.toEqual([{ key: 'ok', size: 1 }]);
  });

  it.each([
    ['a failure status', () => reply(503, 'down'), VaultStatusError],
    ['a body that is not JSON', () => reply(200, '<html>'), SyntaxError],
    ['a reply that is not a list', () => reply(200, '{"files":[]}'), TypeError],
    ['a null reply', () => reply(200, 'null'), TypeError],
  ])('rejects %s', async (_name, make, kind) => {
    fetchMock.mockResolvedValue(make());
    await expect(listVaultFiles('t')).rejects.toBeInstanceOf(kind);
  });
});

describe('deleteVaultFile', () => {
  it('posts the key as filename in JSON', async () => {
    fetchMock.mockResolvedValue(reply(204, ''));
    await expect(deleteVaultFile('tok', 'Dune.epub')).resolves.toBe(true);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${buildSettings.backendBaseUrl}/storage/files/delete`);
    expect(init?.method).toBe('POST');
    expect(init?.headers).toEqual({ Authorization: 'Bearer tok', 'Content-Type': 'application/json' });
    expect(JSON.parse(init?.body as string)).toEqual({ filename: 'Dune.epub' });
  });

  it('answers false on a failure status and rejects on a network failure', async () => {
    fetchMock.mockResolvedValueOnce(reply(404, 'missing'));
    await expect(deleteVaultFile('t', 'x')).resolves.toBe(false);
    fetchMock.mockRejectedValueOnce(new TypeError('Failed to fetch'));
    await expect(deleteVaultFile('t', 'x')).rejects.toThrow('Failed to fetch');
  });
});
