// The cloud vault's ledger: an overlay that lists the vault's files and burns (deletes) them.
import { useEffect, useEffectEvent, useState } from 'react';
import { FileText, RefreshCw, Trash2, X } from 'lucide-react';
import type { AuthSession } from '../shell/authClient';
import { deleteVaultFile, listVaultFiles, VaultStatusError, type VaultFile } from '../services/vaultClient';
import { formatBytes, toByteCount } from './profile';

export interface CloudVaultLedgerProps {
  session: AuthSession;
  onClose: () => void;
  /** Runs after the service has deleted a file; the ledger waits for it. */
  onDelete: (key: string) => Promise<void>;
}

function localDate(value: unknown): string {
  const date = new Date(value as string);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleDateString();
}

export function CloudVaultLedger({ session, onClose, onDelete }: CloudVaultLedgerProps) {
  const [files, setFiles] = useState<VaultFile[]>([]);
  const [loading, setLoading] = useState(true);
  const [deletingKey, setDeletingKey] = useState<string | null>(null);
  const [confirmKey, setConfirmKey] = useState<string | null>(null);

  // One list request per opening, with the token the session has then; there is no refresh, and
  // a refreshed token asks for nothing. The library opens a ledger of its own for another account.
  const requestList = useEffectEvent(() => listVaultFiles(session.access_token));
  useEffect(() => {
    let live = true;
    setLoading(true);
    requestList()
      .then((list) => {
        if (live) setFiles(list);
      })
      .catch((error) => {
        // A failure status reads as an empty vault; anything else is worth a console line.
        if (!(error instanceof VaultStatusError)) console.error('Failed to fetch cloud files:', error);
        if (live) setFiles([]);
      })
      .finally(() => {
        if (live) setLoading(false);
      });
    return () => {
      live = false;
    };
  }, []);

  const confirmBurn = async () => {
    if (confirmKey === null) return;
    const key = confirmKey;
    setDeletingKey(key);
    setConfirmKey(null);
    try {
      const ok = await deleteVaultFile(session.access_token, key);
      if (ok) {
        await onDelete(key);
        setFiles((current) => current.filter((file) => file.key !== key));
      } else {
        alert('Failed to delete file');
      }
    } catch (error) {
      console.error('Delete failed:', error);
      alert('Delete failed');
    } finally {
      setDeletingKey(null);
    }
  };

  const totalBytes = files.reduce((sum, file) => sum + toByteCount(file.size), 0);

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-[#2A2A2A]/80 backdrop-blur-[4px] p-4"
      role="dialog"
      aria-modal="true"
      aria-label="Cloud Vault Ledger"
    >
      <div className="relative flex flex-col w-full max-w-[42rem] h-[80vh] bg-[#FDFCFB] text-[#2A2A2A] shadow-2xl rounded-sm overflow-hidden">
        <div className="flex items-center justify-between px-6 py-4 border-b border-[#E5E0D8]">
          <h2 className="font-display text-xl tracking-wide">Cloud Vault Ledger</h2>
          <button type="button" onClick={onClose} aria-label="Close" className="p-2 rounded-full hover:bg-[#F2F0E9] transition-colors">
            <X size={18} />
          </button>
        </div>

        <div className="flex-1 overflow-y-auto custom-scrollbar px-6 py-4">
          {loading ? (
            <div className="flex flex-col items-center justify-center h-full gap-3 text-[#8B8682]">
              <RefreshCw size={24} className="animate-spin" />
              <p className="font-serif italic">Retrieving records...</p>
            </div>
          ) : files.length === 0 ? (
            <div className="flex flex-col items-center justify-center h-full gap-2 text-center">
              <p className="font-display text-lg">The Vault is Empty</p>
              <p className="font-serif italic text-[#8B8682]">Upload manuscripts to safeguard them</p>
            </div>
          ) : (
            <table className="w-full text-sm">
              <thead>
                <tr className="text-[10px] uppercase tracking-[0.2em] text-[#8B8682] border-b border-[#E5E0D8]">
                  {/* Heads line up with their column's start, as the cells below them do. */}
                  <th className="py-2 font-medium text-start">Manuscript</th>
                  <th className="py-2 font-medium text-start">Size</th>
                  <th className="py-2 font-medium text-start">Date</th>
                  <th className="py-2" />
                </tr>
              </thead>
              <tbody>
                {files.map((file) => (
                  <tr key={file.key} className="border-b border-[#F2F0E9]">
                    <td className="py-3 pr-3">
                      <span className="flex items-center gap-2 min-w-0">
                        <FileText size={16} className="shrink-0 text-[#C5A065]" />
                        <bdi className="truncate">{file.key}</bdi>
                      </span>
                    </td>
                    <td className="py-3 pr-3 whitespace-nowrap">
                      <bdi dir="ltr">{formatBytes(file.size)}</bdi>
                    </td>
                    <td className="py-3 pr-3 whitespace-nowrap">{localDate(file.last_modified)}</td>
                    <td className="py-3 text-end">
                      <button
                        type="button"
                        title="Burn from Vault"
                        aria-label="Burn from Vault"
                        disabled={deletingKey === file.key}
                        onClick={() => setConfirmKey(file.key)}
                        className="p-2 rounded-full text-[#C41E3A] hover:bg-[#FFF0F0] disabled:opacity-50 transition-colors"
                      >
                        {deletingKey === file.key ? <RefreshCw size={16} className="animate-spin" /> : <Trash2 size={16} />}
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </div>

        <div className="flex items-center justify-between px-6 py-3 border-t border-[#E5E0D8] text-xs uppercase tracking-[0.15em] text-[#8B8682]">
          {/* English figures keep their own order inside a right-to-left screen. */}
          <bdi dir="ltr" data-testid="ledger-records">{`${files.length} Records`}</bdi>
          <bdi dir="ltr" data-testid="ledger-total">{`Total: ${formatBytes(totalBytes)}`}</bdi>
        </div>

        {confirmKey !== null && (
          <div className="absolute inset-0 z-10 flex items-center justify-center bg-[#FDFCFB]/95 p-6">
            <div className="max-w-sm text-center flex flex-col items-center gap-4" role="alertdialog">
              <div className="w-14 h-14 rounded-full bg-[#FFF0F0] flex items-center justify-center">
                <Trash2 size={24} className="text-[#C41E3A]" />
              </div>
              <h3 className="font-display text-lg">Burn this Manuscript?</h3>
              <p className="font-serif text-[#666]">
                Are you sure you want to permanently delete <strong>&quot;{confirmKey}&quot;</strong> from the vault? This action cannot be undone.
              </p>
              <div className="flex gap-3">
                <button type="button" onClick={() => setConfirmKey(null)} className="px-4 py-2 border border-[#D6D1C7] rounded-sm hover:bg-[#F2F0E9]">
                  Cancel
                </button>
                <button type="button" onClick={() => void confirmBurn()} className="px-4 py-2 rounded-sm bg-[#C41E3A] text-white hover:opacity-90">
                  Confirm Burn
                </button>
              </div>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
