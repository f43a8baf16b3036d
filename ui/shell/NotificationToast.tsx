// The one toast at the bottom left: shows a notification and asks its owner to remove it after 5 s.
import { useEffect } from 'react';
import { CircleAlert, CircleCheckBig, X } from 'lucide-react';

export type NotificationType = 'success' | 'error' | 'info';

export interface Notification {
  message: string;
  type: NotificationType;
}

export interface NotificationToastProps {
  message: string;
  type: NotificationType | string;
  onClose: () => void;
}

export const TOAST_DURATION_MS = 5000;

export function NotificationToast({ message, type, onClose }: NotificationToastProps) {
  // A new onClose (the owner makes one per render) restarts the full duration.
  useEffect(() => {
    const timer = setTimeout(onClose, TOAST_DURATION_MS);
    return () => clearTimeout(timer);
  }, [onClose]);

  const isError = type === 'error';
  const boxColours = isError ? 'bg-[#FFF0F0] border-[#C41E3A] text-[#C41E3A]' : 'bg-[#FDFCFB] border-[#C5A065] text-[#2A2A2A]';
  const iconColour = isError ? 'text-[#C41E3A]' : 'text-[#C5A065]';

  let icon = null;
  if (type === 'success') icon = <CircleCheckBig className={`w-5 h-5 shrink-0 ${iconColour}`} aria-hidden="true" />;
  else if (type === 'error') icon = <CircleAlert className={`w-5 h-5 shrink-0 ${iconColour}`} aria-hidden="true" />;
  else if (type === 'info') icon = <span className="w-2 h-2 shrink-0 rounded-full bg-[#C5A065]" aria-hidden="true" />;

  return (
    <div
      role="status"
      data-type={type}
      className={`fixed bottom-8 left-8 z-50 flex items-center gap-4 py-4 px-6 rounded-sm border-l-4 min-w-[300px] max-w-[450px] shadow-xl animate-slide-in-left ${boxColours}`}
    >
      {icon}
      {/* A message in the interface language reads in its own direction (Arabic from the right). */}
      <p dir="auto" className="flex-1 font-serif text-sm tracking-wide break-words">
        {message}
      </p>
      <button
        type="button"
        onClick={onClose}
        aria-label="Close notification"
        className="p-1 rounded-full opacity-60 hover:opacity-100 hover:bg-[#E5E0D8] transition-colors duration-150"
      >
        <X className="w-4 h-4" />
      </button>
    </div>
  );
}
