// The floating preferences button at the bottom right and the card of the four settings.
import { useState, type ReactNode } from 'react';
import { Brain, ChevronDown, Monitor, Moon, Settings as SettingsIcon } from 'lucide-react';
import { useSettings } from './settings';
import { getTranslations } from './translations';
import { isRightToLeft } from './isRightToLeft';

export const LANGUAGE_OPTIONS = ['English', 'Español', 'Français', 'عربي'] as const;

const EASE = 'ease-[cubic-bezier(0.4,0,0.2,1)]';

interface ToggleProps {
  on: boolean;
  onToggle: () => void;
  label: string;
  /** Knob colour while on. */
  knobOn: string;
  /** The dark-mode switch's own state is the theme, so it picks its look from `on`. */
  dark: boolean;
  knobOffBorder?: boolean;
}

function Toggle({ on, onToggle, label, knobOn, dark, knobOffBorder }: ToggleProps) {
  const track = on ? 'bg-[#2A2A2A] border-[#2A2A2A]' : dark ? 'bg-[#3D3835] border-[#4A4540]' : 'bg-[#E5E0D8] border-[#D1CDC7]';
  const knob = on
    ? `${knobOn} border border-[#FDFCFB]/20 translate-x-7`
    : dark
      ? 'bg-[#2E2A28]'
      : `bg-[#FDFCFB] ${knobOffBorder ? 'border border-[#B0ABA5]' : ''}`;
  const dot = on ? 'bg-[#FDFCFB]/40' : dark ? 'bg-[#4A4540]' : 'bg-[#D1CDC7]';
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={onToggle}
      dir="ltr"
      className={`relative shrink-0 w-14 h-7 rounded-full border-2 shadow-inner transition-all duration-300 ${EASE} ${track}`}
    >
      <span className={`absolute top-0.5 left-0.5 w-5 h-5 rounded-full flex items-center justify-center transition-all duration-300 ${EASE} ${knob}`}>
        <span className={`w-1.5 h-1.5 rounded-full ${dot}`} />
      </span>
    </button>
  );
}

function IconCircle({ lit, dark, children }: { lit: boolean; dark: boolean; children: ReactNode }) {
  const colours = lit
    ? dark
      ? 'bg-[#3D3835] border-[#4A4540] text-[#D4AF6A]'
      : 'bg-[#FDF6E9] border-[#E5E0D8] text-[#C5A065]'
    : dark
      ? 'bg-[#2E2A28] border-transparent text-[#6A6560]'
      : 'bg-[#F5F5F5] border-transparent text-[#999]';
  return <div className={`p-2.5 rounded-full border flex items-center justify-center transition-colors duration-300 ${colours}`}>{children}</div>;
}

export function PreferencesPanel() {
  const { refreshRate, setRefreshRate, aiEnabled, setAiEnabled, alchemistLanguage, setAlchemistLanguage, darkMode, setDarkMode } = useSettings();
  const [open, setOpen] = useState(false);
  const t = getTranslations(alchemistLanguage).settings;
  const reversed = isRightToLeft(alchemistLanguage);
  const dark = darkMode;

  const label = dark ? 'text-[#E8E4DC]' : 'text-[#2A2A2A]';
  const caption = dark ? 'text-[#9A958D]' : 'text-[#888]';
  const divider = `h-px opacity-50 ${dark ? 'bg-[#3D3835]' : 'bg-[#E5E0D8]'}`;
  const captionClass = `font-sans text-[10px] uppercase tracking-[0.1em] ${caption}`;
  const labelClass = `font-serif text-base ${label}`;
  const selectValue = alchemistLanguage === 'Saudi Arabic' ? 'عربي' : alchemistLanguage;

  const buttonColours = open
    ? 'bg-[#2A2A2A] text-[#F7F5F0] border-[#2A2A2A] rotate-90'
    : dark
      ? 'bg-[#2E2A28] text-[#E8E4DC] border-[#D4AF6A] hover:scale-110'
      : 'bg-[#FDFCFB] text-[#2A2A2A] border-[#C5A065] hover:scale-110';

  const segment = (value: '60' | '120') => {
    const chosen = refreshRate === value;
    const colours = chosen
      ? dark
        ? 'bg-[#3D3835] text-[#E8E4DC] border border-[#4A4540] shadow-sm'
        : 'bg-white text-[#2A2A2A] border border-[#E5E0D8] shadow-sm'
      : dark
        ? 'text-[#6A6560] hover:text-[#9A958D] border border-transparent'
        : 'text-[#999] hover:text-[#666] border border-transparent';
    return (
      <button
        type="button"
        aria-pressed={chosen}
        onClick={() => setRefreshRate(value)}
        // The unit follows the number in either writing direction ("120 Hz", not "Hz 120").
        dir="ltr"
        className={`py-2 rounded-md font-sans text-xs font-bold uppercase tracking-wider transition-all duration-300 ${EASE} ${colours}`}
      >
        {value} Hz
      </button>
    );
  };

  return (
    <div className="fixed bottom-8 right-8 z-[60] font-serif">
      {/* The button comes first, so that keyboard focus reaches it before the card. */}
      <button
        type="button"
        title="Preferences"
        aria-expanded={open}
        onClick={() => setOpen((wasOpen) => !wasOpen)}
        className={`w-12 h-12 rounded-full border shadow-lg flex items-center justify-center transition-all duration-500 ${EASE} ${buttonColours}`}
      >
        <SettingsIcon className="w-5 h-5" strokeWidth={1.5} />
      </button>
      <div
        data-testid="preferences-card"
        data-open={open}
        aria-hidden={!open}
        // Closed, its controls are invisible: keep them out of the focus order as well.
        inert={!open}
        // In a short window the card stays below the library's header (its Account and Import
        // buttons) and scrolls inside instead.
        className={`absolute bottom-full right-0 mb-6 w-72 max-h-[calc(100vh-20rem)] rounded-xl border shadow-2xl overflow-x-hidden overflow-y-auto origin-bottom-right transition-all duration-150 ${EASE} ${
          dark ? 'bg-[#242120] border-[#3D3835]' : 'bg-[#FDFCFB] border-[#E5E0D8]'
        } ${open ? 'opacity-100 scale-100 translate-y-0' : 'opacity-0 scale-90 translate-y-4 pointer-events-none'}`}
      >
        <div className={`p-5 border-b ${dark ? 'bg-[#2E2A28] border-[#3D3835]' : 'bg-[#F7F5F0] border-[#E5E0D8]'}`}>
          <div className={`flex items-center gap-2 ${reversed ? 'flex-row-reverse' : ''}`}>
            <SettingsIcon className={`w-4 h-4 ${dark ? 'text-[#D4AF6A]' : 'text-[#C5A065]'}`} />
            <h3 className={`font-display text-lg ${dark ? 'text-[#E8E4DC]' : 'text-[#2A2A2A]'}`}>{t.title}</h3>
          </div>
          <p className={`text-xs italic mt-1 ${dark ? 'text-[#9A958D]' : 'text-[#888]'}`}>{t.subtitle}</p>
        </div>

        <div className="p-4 flex flex-col gap-4">
          <div className="flex items-center justify-between">
            <div className="flex items-center gap-3">
              <IconCircle lit={aiEnabled} dark={dark}>
                <Brain className="w-4 h-4" />
              </IconCircle>
              <div className="flex flex-col">
                <span className={labelClass}>{t.neuralEngine}</span>
                <span className={captionClass}>{aiEnabled ? t.online : t.offline}</span>
              </div>
            </div>
            <Toggle on={aiEnabled} onToggle={() => setAiEnabled(!aiEnabled)} label={t.neuralEngine} knobOn="bg-[#C5A065]" dark={dark} />
          </div>

          <div className={divider} />

          <div className="flex items-center justify-between">
            <div className="flex items-center gap-3">
              <IconCircle lit={darkMode} dark={dark}>
                <Moon className="w-4 h-4" />
              </IconCircle>
              <div className="flex flex-col">
                <span className={labelClass}>{t.darkMode}</span>
                <span className={captionClass}>{darkMode ? t.darkModeEnabled : t.darkModeDisabled}</span>
              </div>
            </div>
            <Toggle on={darkMode} onToggle={() => setDarkMode(!darkMode)} label={t.darkMode} knobOn="bg-[#D4AF6A]" dark={darkMode} knobOffBorder />
          </div>

          <div className={divider} />

          <div className="flex flex-col gap-3">
            <div className="flex items-center gap-3">
              <div
                className={`w-9 h-9 rounded-full border border-transparent flex items-center justify-center font-serif font-bold ${
                  dark ? 'bg-[#2E2A28] text-[#9A958D]' : 'bg-[#F5F5F5] text-[#999]'
                }`}
              >
                Aa
              </div>
              <div className="flex flex-col">
                <span className={labelClass}>{t.alchemistLanguage}</span>
                <span className={captionClass}>{t.outputLanguage}</span>
              </div>
            </div>
            <div className="relative">
              <select
                aria-label={t.alchemistLanguage}
                value={selectValue}
                onChange={(event) => setAlchemistLanguage(event.target.value)}
                className={`w-full appearance-none rounded-xl border py-3 pl-4 pr-10 font-sans text-sm font-medium outline-none focus:ring-1 transition-colors duration-300 ${
                  dark
                    ? 'bg-[#2E2A28] hover:bg-[#3D3835] border-[#3D3835] text-[#E8E4DC] focus:border-[#D4AF6A] focus:ring-[#D4AF6A]'
                    : 'bg-[#F0EFE9] hover:bg-[#EBEAE4] border-[#E5E0D8] text-[#2A2A2A] focus:border-[#C5A065] focus:ring-[#C5A065]'
                }`}
              >
                {LANGUAGE_OPTIONS.map((option) => (
                  <option key={option} value={option}>
                    {option}
                  </option>
                ))}
              </select>
              <ChevronDown
                strokeWidth={2}
                className={`absolute right-3 top-1/2 -translate-y-1/2 w-4 h-4 pointer-events-none ${dark ? 'text-[#9A958D]' : 'text-[#666]'}`}
              />
            </div>
          </div>

          <div className={divider} />

          <div className="flex flex-col gap-3">
            <div className="flex items-center gap-3">
              <IconCircle lit={refreshRate === '120'} dark={dark}>
                <Monitor className="w-4 h-4" />
              </IconCircle>
              <div className="flex flex-col">
                <span className={labelClass}>{t.visualFidelity}</span>
                <span className={captionClass}>{t.targetFrameRate}</span>
              </div>
            </div>
            <div className={`grid grid-cols-2 gap-2 p-1 rounded-lg border ${dark ? 'bg-[#2E2A28] border-[#3D3835]' : 'bg-[#F0EFE9] border-[#E5E0D8]'}`}>
              {segment('60')}
              {segment('120')}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
