/** Whether a language value lays its screens out right to left ("Saudi Arabic" does not). */
export function isRightToLeft(language: string): boolean {
  return language === 'عربي' || language === 'Arabic';
}
