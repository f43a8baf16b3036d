// Client of the back end's cloud vault: upload one file, list the stored files, delete one.
// Every request carries the session's access token as its bearer token.
import { buildSettings } from '../shell/buildSettings';

/** One file of the vault list. */
export interface VaultFile {
  key: string;
  size: number;
  last_modified: string;
}

/** A reply whose status is not a success. */
export class VaultStatusError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

function vaultUrl(path: string): string {
  return `${buildSettings.backendBaseUrl.replace(/\/+$/, '')}${path}`;
}

function authorization(accessToken: string): Record<string, string> {
  return { Authorization: `Bearer ${accessToken}` };
}

/**
 * Uploads one file as the multipart field `file`. Resolves with the reply's JSON body; rejects
 * with "File already exists in the vault." on 409, with the reply's body text on any other
 * failure status, and with the failure itself on a network error or a body that is not JSON.
 */
export async function uploadVaultFile(accessToken: string, file: Blob, fileName: string): Promise<unknown> {
  const form = new FormData();
  form.append('file', file, fileName);
  // No Content-Type here: the browser writes the multipart type with its boundary.
  const response = await fetch(vaultUrl('/upload'), {
    method: 'POST',
    headers: authorization(accessToken),
    body: form,
  });
  if (!response.ok) {
    if (response.status === 409) {
      throw new VaultStatusError(409, 'File already exists in the vault.');
    }
    throw new VaultStatusError(response.status, await response.text());
  }
  return response.json();
}

/**
 * Lists the vault. Rejects with a `VaultStatusError` on a failure status, and with the failure
 * itself on a network error, a body that is not JSON or a reply that is not a list. Entries
 * without a text `key` cannot be shown or deleted and are left out.
 */
export async function listVaultFiles(accessToken: string): Promise<VaultFile[]> {
  const response = await fetch(vaultUrl('/storage/files'), {
    method: 'GET',
    headers: authorization(accessToken),
  });
  if (!response.ok) {
    throw new VaultStatusError(response.status, `Listing the vault failed with status ${response.status}`);
  }
  const body: unknown = await response.json();
  if (!Array.isArray(body)) {
    throw new TypeError('The vault list reply is not a list');
  }
  return body.filter((entry): entry is VaultFile => typeof entry === 'object' && entry !== null && typeof (entry as { key?: unknown }).key === 'string');
}

/** Deletes one file by its key; resolves with whether the service answered with a success. */
export async function deleteVaultFile(accessToken: string, key: string): Promise<boolean> {
  const response = await fetch(vaultUrl('/storage/files/delete'), {
    method: 'POST',
    headers: { ...authorization(accessToken), 'Content-Type': 'application/json' },
    body: JSON.stringify({ filename: key }),
  });
  return response.ok;
}
