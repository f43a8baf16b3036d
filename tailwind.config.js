import { fileURLToPath } from 'node:url';

// Utility classes for the front end. Dark variants follow the `dark` class on the root element.
// Colours are written as literal values in the class names, so the theme names none.
const here = (relative) => fileURLToPath(new URL(relative, import.meta.url));

// Each family falls back to fonts that a desktop system usually carries when the web fonts are absent;
// Japanese, Chinese and Korean text and Arabic text take the Noto faces that cover those scripts.
const cjkSerif = ['"Noto Serif CJK JP"', '"Noto Serif CJK SC"'];
const cjkSans = ['"Noto Sans CJK JP"', '"Noto Sans CJK SC"'];
const arabic = ['"Noto Naskh Arabic"', '"Noto Sans Arabic"'];
const serifFallback = ['"Crimson Text"', 'Crimson', '"Noto Serif"', '"DejaVu Serif"', 'Georgia', ...cjkSerif, ...arabic, 'serif'];

/** @type {import('tailwindcss').Config} */
export default {
  content: [here('./ui/index.html'), here('./ui/**/*.{ts,tsx}')],
  darkMode: 'class',
  theme: {
    extend: {
      fontFamily: {
        display: ['Cinzel', '"Cinzel Decorative"', '"Noto Serif Display"', '"Noto Serif"', '"DejaVu Serif"', ...cjkSerif, ...arabic, 'serif'],
        serif: serifFallback,
        sans: ['Inter', '"Noto Sans"', '"DejaVu Sans"', 'system-ui', 'Helvetica', 'Arial', ...cjkSans, '"Noto Sans Arabic"', 'sans-serif'],
      },
    },
  },
  plugins: [],
};
