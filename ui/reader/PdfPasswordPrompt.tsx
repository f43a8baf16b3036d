// The small card that asks for the password of a protected PDF. The password goes straight to
// the caller and is kept nowhere: the field is uncontrolled and emptied as soon as it is sent.

import { useEffect, useRef, type FormEvent, type KeyboardEvent } from 'react';
import { Lock } from 'lucide-react';
import { getTranslations } from '../shell/translations';
import { isRightToLeft } from '../shell/isRightToLeft';

export interface PdfPasswordPromptProps {
  /** The previous password was wrong. */
  retry: boolean;
  language: string;
  onSubmit: (password: string) => void;
  onCancel: () => void;
}

export function PdfPasswordPrompt({ retry, language, onSubmit, onCancel }: PdfPasswordPromptProps) {
  const t = getTranslations(language).reader;
  const fieldRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    fieldRef.current?.focus();
  }, [retry]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const field = fieldRef.current;
    if (!field) return;
    const password = field.value;
    field.value = '';
    onSubmit(password);
  };

  // Keys typed here belong to the field: the reading screen's own keys (the lens on M, Escape)
  // must not see them. Escape cancels.
  const keepKeys = (event: KeyboardEvent) => {
    event.stopPropagation();
    if (event.type === 'keydown' && event.key === 'Escape') onCancel();
  };

  return (
    <div className="h-full flex items-center justify-center p-8" onMouseDown={(event) => event.stopPropagation()}>
      <form
        role="dialog"
        dir={isRightToLeft(language) ? 'rtl' : 'ltr'}
        aria-labelledby="pdf-password-title"
        data-testid="pdf-password"
        onSubmit={submit}
        onKeyDown={keepKeys}
        onKeyUp={keepKeys}
        className="w-full max-w-sm rounded-lg border border-[#E5E0D8] dark:border-[#3D3835] bg-[#FDFCFB] dark:bg-[#242120] p-6 shadow-2xl font-sans text-[#2A2A2A] dark:text-[#E8E4DC] cursor-auto select-text animate-fade-in-up"
      >
        <div className="flex items-center gap-2 mb-3">
          <Lock size={16} className="text-[#C5A065]" />
          <h2 id="pdf-password-title" className="font-display text-lg">
            {t.passwordTitle}
          </h2>
        </div>
        <p className="text-sm text-[#666] dark:text-[#9A958D] mb-4">{t.passwordPrompt}</p>
        <label className="block text-xs uppercase tracking-widest text-[#8B7355] dark:text-[#C5A065] mb-1" htmlFor="pdf-password-field">
          {t.passwordLabel}
        </label>
        <input
          ref={fieldRef}
          id="pdf-password-field"
          type="password"
          autoComplete="off"
          aria-invalid={retry}
          aria-describedby={retry ? 'pdf-password-wrong' : undefined}
          className="w-full rounded border border-[#E5E0D8] dark:border-[#3D3835] bg-white dark:bg-[#1A1816] px-3 py-2 text-sm focus:outline-none focus:border-[#C5A065] dark:focus:border-[#D4AF6A]"
        />
        {retry ? (
          <p id="pdf-password-wrong" role="alert" className="mt-2 text-xs text-[#C41E3A]">
            {t.passwordWrong}
          </p>
        ) : null}
        <div className="mt-5 flex justify-end gap-2">
          <button
            type="button"
            onClick={onCancel}
            className="rounded-md px-4 py-2 text-sm text-[#666] dark:text-[#9A958D] hover:bg-[#F0EFE9] dark:hover:bg-[#2E2A28] transition-colors"
          >
            {t.passwordCancel}
          </button>
          <button
            type="submit"
            className="rounded-md bg-[#2A2A2A] dark:bg-[#C5A065] px-4 py-2 text-sm text-white dark:text-[#1A1816] hover:bg-[#C5A065] dark:hover:bg-[#D4AF6A] transition-colors"
          >
            {t.passwordOpen}
          </button>
        </div>
      </form>
    </div>
  );
}
