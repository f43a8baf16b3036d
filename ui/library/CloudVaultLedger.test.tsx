import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { AuthSession } from '../shell/authClient';
import { SettingsProvider } from '../shell/settings';
import { CloudVaultLedger } from './CloudVaultLedger';

const session = { access_token: 'tok', user: { id: 'u', email: 'e@x' } } as unknown as AuthSession;
const fetchMock = vi.fn<typeof fetch>();
const alertMock = vi.fn();

const files = [
  { key: 'Dune.epub', size: 1536, last_modified: '2024-03-01T10:00:00Z' },
  { key: 'Codex.pdf', size: 1024, last_modified: '2024-02-01T10:00:00Z' },
];

function listReply(body: string, status = 200) {
  return new Response(body, { status });
}

/** Answers the list request with `list` and every delete with `onDelete`. */
function serve(list: () => Response | Promise<Response>, onDelete?: () => Response | Promise<Response>) {
  fetchMock.mockImplementation(async (url) => {
    if (String(url).endsWith('/storage/files')) return list();
    if (String(url).endsWith('/storage/files/delete') && onDelete) return onDelete();
    throw new TypeError('Failed to fetch');
  });
}

function renderLedger(onDelete = vi.fn().mockResolvedValue(undefined)) {
  const onClose = vi.fn();
  render(
    <SettingsProvider>
      <CloudVaultLedger session={session} onClose={onClose} onDelete={onDelete} />
    </SettingsProvider>,
  );
  return { onClose, onDelete };
}

beforeEach(() => {
  fetchMock.mockReset();
  alertMock.mockReset();
  vi.stubGlobal('fetch', fetchMock);
  vi.stubGlobal('alert', alertMock);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.unstubAllGlobals());

const deleteCalls = () => fetchMock.mock.calls.filter(([url]) => String(url).endsWith('/delete'));

describe('CloudVaultLedger list', () => {
  it('shows the loading state, then the rows with sizes, dates and the totals', async () => {
    serve(() => listReply(JSON.stringify(files)));
    renderLedger();
    expect(screen.getByText('Retrieving records...')).toBeInTheDocument();
    const rows = await screen.findAllByRole('row');
    expect(rows[0]).toHaveTextContent('ManuscriptSizeDate');
    expect(rows[1]).toHaveTextContent('Dune.epub');
    expect(rows[1]).toHaveTextContent('1.5 KB');
    expect(rows[1]).toHaveTextContent(new Date(files[0].last_modified).toLocaleDateString());
    expect(rows[2]).toHaveTextContent('Codex.pdf');
    expect(screen.getByText('2 Records')).toBeInTheDocument();
    expect(screen.getByText('Total: 2.5 KB')).toBeInTheDocument();
    expect(fetchMock.mock.calls[0][1]?.headers).toEqual({ Authorization: 'Bearer tok' });
  });

  it('counts one file as "1 Records"', async () => {
    serve(() => listReply(JSON.stringify([files[0]])));
    renderLedger();
    expect(await screen.findByText('1 Records')).toBeInTheDocument();
  });

  it.each([
    ['an empty vault', () => listReply('[]'), false],
    ['a failure status', () => listReply('nope', 500), false],
    ['an unreachable vault', () => Promise.reject(new TypeError('Failed to fetch')), true],
    ['a body that is not JSON', () => listReply('<html>'), true],
    ['a reply that is not a list', () => listReply('{"files":[]}'), true],
  ])('shows the empty vault for %s', async (_name, list, logged) => {
    serve(list);
    renderLedger();
    expect(await screen.findByText('The Vault is Empty')).toBeInTheDocument();
    expect(screen.getByText('Upload manuscripts to safeguard them')).toBeInTheDocument();
    expect(screen.getByText('0 Records')).toBeInTheDocument();
    expect(screen.getByText('Total: 0 B')).toBeInTheDocument();
    if (logged) expect(console.error).toHaveBeenCalledWith('Failed to fetch cloud files:', expect.anything());
    else expect(console.error).not.toHaveBeenCalled();
  });

  it('closes only through its close button', async () => {
    serve(() => listReply('[]'));
    const { onClose } = renderLedger();
    await screen.findByText('The Vault is Empty');
    fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('CloudVaultLedger deletion', () => {
  async function askToBurn(key: string) {
    const row = (await screen.findByText(key)).closest('tr')!;
    fireEvent.click(within(row).getByRole('button', { name: 'Burn from Vault' }));
    return row;
  }

  it('asks first; Cancel sends nothing', async () => {
    serve(() => listReply(JSON.stringify(files)));
    renderLedger();
    await askToBurn('Dune.epub');
    const confirm = screen.getByRole('alertdialog');
    expect(confirm).toHaveTextContent('Burn this Manuscript?');
    expect(confirm).toHaveTextContent('Are you sure you want to permanently delete "Dune.epub" from the vault? This action cannot be undone.');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(deleteCalls()).toHaveLength(0);
  });

  it('deletes on Confirm Burn, waits for onDelete, then removes the row', async () => {
    let finishDelete!: () => void;
    const onDelete = vi.fn(() => new Promise<void>((r) => (finishDelete = r)));
    serve(
      () => listReply(JSON.stringify(files)),
      () => new Response(null, { status: 204 }),
    );
    renderLedger(onDelete);
    const row = await askToBurn('Dune.epub');
    fireEvent.click(screen.getByRole('button', { name: 'Confirm Burn' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await waitFor(() => expect(onDelete).toHaveBeenCalledWith('Dune.epub'));
    expect(within(row).getByRole('button', { name: 'Burn from Vault' })).toBeDisabled();
    expect(screen.getByText('Dune.epub')).toBeInTheDocument();
    finishDelete();
    await waitFor(() => expect(screen.queryByText('Dune.epub')).toBeNull());
    expect(screen.getByText('1 Records')).toBeInTheDocument();
    expect(JSON.parse(deleteCalls()[0][1]?.body as string)).toEqual({ filename: 'Dune.epub' });
    expect(alertMock).not.toHaveBeenCalled();
  });

  it.each([
    ['a refusal', () => new Response('no', { status: 403 }), vi.fn().mockResolvedValue(undefined), 'Failed to delete file', false],
    ['an unreachable vault', () => Promise.reject(new TypeError('Failed to fetch')), vi.fn().mockResolvedValue(undefined), 'Delete failed', true],
    ['a failing onDelete', () => new Response(null, { status: 204 }), vi.fn().mockRejectedValue(new Error('profile')), 'Delete failed', true],
  ])('keeps the row and alerts on %s', async (_name, reply, onDelete, message, logged) => {
    serve(() => listReply(JSON.stringify(files)), reply);
    renderLedger(onDelete);
    const row = await askToBurn('Codex.pdf');
    fireEvent.click(screen.getByRole('button', { name: 'Confirm Burn' }));
    await waitFor(() => expect(alertMock).toHaveBeenCalledWith(message));
    expect(screen.getByText('Codex.pdf')).toBeInTheDocument();
    await waitFor(() => expect(within(row).getByRole('button', { name: 'Burn from Vault' })).toBeEnabled());
    if (logged) expect(console.error).toHaveBeenCalledWith('Delete failed:', expect.anything());
  });
});
