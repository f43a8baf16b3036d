// The sign-in screen: e-mail and password against the hosted auth service, and the sign-up link.
import { useState, type FormEvent } from 'react';
import { ArrowRight, LoaderCircle } from 'lucide-react';
import { authClient } from './authClient';
import { buildSettings } from './buildSettings';
import { signInErrorText } from './signInError';

export function signUpUrl(): string {
  return `${buildSettings.webSiteBaseUrl.replace(/\/+$/, '')}/signup`;
}

export function LoginScreen() {
  const [busy, setBusy] = useState(false);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);

  const handleSubmit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const { error: signInError } = await authClient.auth.signInWithPassword({ email, password });
      if (signInError) throw signInError;
    } catch (failure) {
      setError(signInErrorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const labelClass = 'block text-xs font-bold uppercase tracking-wider text-[#666] mb-2';
  const fieldClass = 'w-full bg-[#F7F5F0] border border-[#E5E0D8] rounded-lg px-4 py-3 text-[#2A2A2A] font-sans focus:outline-none focus:border-[#C5A065]';

  return (
    <div dir="ltr" className="min-h-screen bg-[#F7F5F0] flex items-center justify-center p-4 font-serif text-[#2A2A2A]">
      <div data-enter className="w-full max-w-md bg-[#FDFCFB] border border-[#E5E0D8] rounded-2xl shadow-2xl plain-edge p-8 animate-fade-in-up">
        <div className="flex flex-col items-center mb-12">
          <div className="w-16 h-0.5 bg-[#C5A065] mb-6" />
          <h1 className="font-display text-3xl tracking-[0.2em] text-[#2A2A2A] uppercase mb-2">Lectern</h1>
          <p className="italic text-sm text-[#666]">Begin your journey into knowledge.</p>
        </div>

        <div className="flex border-b border-[#E5E0D8] mb-8">
          <button
            type="button"
            onClick={() => setError(null)}
            className="flex-1 pb-3 text-sm font-bold uppercase tracking-widest transition-colors duration-150 text-[#C5A065] border-b-2 border-[#C5A065]"
          >
            Sign In
          </button>
          <a
            href={signUpUrl()}
            target="_blank"
            rel="noopener noreferrer"
            className="flex-1 pb-3 text-sm font-bold uppercase tracking-widest transition-colors duration-150 text-[#999] hover:text-[#666] text-center"
          >
            Sign Up
          </a>
        </div>

        <form onSubmit={handleSubmit} className="flex flex-col gap-4">
          <div>
            <label htmlFor="login-email" className={labelClass}>
              Email
            </label>
            <input
              id="login-email"
              type="email"
              required
              placeholder="reader@example.com"
              value={email}
              onChange={(event) => setEmail(event.target.value)}
              className={fieldClass}
            />
          </div>
          <div>
            <label htmlFor="login-password" className={labelClass}>
              Password
            </label>
            <input
              id="login-password"
              type="password"
              required
              placeholder={'\u2022'.repeat(8)}
              value={password}
              onChange={(event) => setPassword(event.target.value)}
              className={fieldClass}
            />
          </div>

          {/* The error's room is kept while there is none, so that the card (centred in the
              window) does not move when one appears. */}
          <div data-testid="sign-in-error-room" className="min-h-[4.25rem]">
            {error ? (
              <div role="alert" className="p-3 bg-[#FEF2F2] border border-[#FEE2E2] rounded-lg text-[#DC2626] text-sm">
                {error}
              </div>
            ) : null}
          </div>

          <button
            type="submit"
            disabled={busy}
            className="group mt-4 w-full bg-[#2A2A2A] hover:bg-[#4A4A4A] text-[#FDFCFB] font-bold uppercase tracking-widest py-3.5 rounded-lg transition-all duration-300 flex items-center justify-center gap-2 disabled:opacity-70 disabled:cursor-not-allowed"
          >
            {busy ? (
              <LoaderCircle className="w-5 h-5 animate-spin" aria-label="Signing in" />
            ) : (
              <>
                Enter Library
                <ArrowRight className="w-4 h-4 transition-transform duration-150 group-hover:translate-x-1" />
              </>
            )}
          </button>
        </form>
      </div>
    </div>
  );
}
