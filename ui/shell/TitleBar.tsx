// The frameless window's own title bar: a drag region with minimize, fullscreen and close.
import { useEffect, useState, type ReactNode } from 'react';
import { currentWindow, dragRegion, type AppWindow } from './bridge';

export interface TitleBarProps {
  children?: ReactNode;
}

const BUTTON_CLASS = 'group relative z-50 p-1 rounded-sm cursor-pointer hover:bg-[#E5E0D8] dark:hover:bg-[#3D3835] transition-colors duration-150 ease-in-out';
const GLYPH_COLOUR = 'bg-[#2A2A2A] dark:bg-[#9A958D] dark:group-hover:bg-[#E8E4DC]';
const OUTLINE_COLOUR = 'border-[#2A2A2A] dark:border-[#9A958D] dark:group-hover:border-[#E8E4DC]';

export function TitleBar({ children }: TitleBarProps) {
  const [appWindow, setAppWindow] = useState<AppWindow | null>(null);

  useEffect(() => {
    setAppWindow(currentWindow());
  }, []);

  if (!appWindow) return null;

  const toggleFullscreen = async () => {
    // Ask each time: fullscreen may have been changed elsewhere. A failed query changes nothing.
    let fullscreen: boolean;
    try {
      fullscreen = await appWindow.isFullscreen();
    } catch {
      return;
    }
    appWindow.setFullscreen(!fullscreen).catch(() => undefined);
  };

  return (
    <div
      {...dragRegion}
      data-testid="title-bar"
      className="fixed top-0 left-0 right-0 z-50 h-10 flex items-center justify-between px-4 select-none bg-[#F7F5F0] border-b border-[#E5E0D8] dark:bg-[#1A1816] dark:border-[#3D3835] transition-colors duration-300"
    >
      <div {...dragRegion} className="flex-1 flex justify-center h-full items-center">
        {children}
      </div>
      <div className="flex items-center gap-4">
        <button
          type="button"
          className={BUTTON_CLASS}
          data-action="minimize"
          onClick={() => {
            appWindow.minimize().catch(() => undefined);
          }}
        >
          <div className={`w-3 h-0.5 ${GLYPH_COLOUR}`} />
        </button>
        <button type="button" className={BUTTON_CLASS} data-action="fullscreen" onClick={() => void toggleFullscreen()}>
          <div className={`w-2.5 h-2.5 border ${OUTLINE_COLOUR}`} />
        </button>
        <button
          type="button"
          className={BUTTON_CLASS}
          data-action="close"
          onClick={() => {
            appWindow.close().catch(() => undefined);
          }}
        >
          <div className="relative w-3 h-3">
            <div className={`absolute left-0 top-1/2 w-3 h-0.5 rotate-45 ${GLYPH_COLOUR}`} />
            <div className={`absolute left-0 top-1/2 w-3 h-0.5 -rotate-45 ${GLYPH_COLOUR}`} />
          </div>
        </button>
      </div>
    </div>
  );
}
