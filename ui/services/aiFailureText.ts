// The text a reader is shown, in the interface language, for a failed AI request.
import { getTranslations } from '../shell/translations';
import type { AiFailureKind } from './aiClient';

export function aiFailureText(kind: AiFailureKind, language: string): string {
  const texts = getTranslations(language).aiFailure;
  return kind === 'limit' ? texts.dailyLimit : texts[kind];
}

/** The daily-allowance text in every interface language (none of them is an answer). */
export const DAILY_LIMIT_TEXTS: readonly string[] = ['English', 'Español', 'Français', 'عربي'].map((language) => aiFailureText('limit', language));
