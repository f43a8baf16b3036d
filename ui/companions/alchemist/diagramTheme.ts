// The diagram renderer's options for the Alchemist's sketches: the reading theme's paper colours
// by day and ink colours in dark mode, and the strict security level, which is never loosened.

const FONT_FAMILY = '"Crimson Pro", Georgia, serif';

const LIGHT = {
  primaryColor: '#FBF9F4',
  primaryTextColor: '#3A3A3A',
  primaryBorderColor: '#C5A065',
  secondaryColor: '#F0EDE5',
  tertiaryColor: '#FDFCFB',
  edgeLabelBackground: '#FDFCFB',
  lineColor: '#C5A065',
  mainBkg: '#FBF9F4',
  nodeBorder: '#C5A065',
  nodeTextColor: '#3A3A3A',
  clusterBkg: '#F7F5F0',
  clusterBorder: '#C5A065',
  arrowheadColor: '#C5A065',
};

const DARK: typeof LIGHT = {
  primaryColor: '#2E2A28',
  primaryTextColor: '#E8E4DC',
  primaryBorderColor: '#D4AF6A',
  secondaryColor: '#242120',
  tertiaryColor: '#1A1816',
  edgeLabelBackground: '#1A1816',
  lineColor: '#D4AF6A',
  mainBkg: '#2E2A28',
  nodeBorder: '#D4AF6A',
  nodeTextColor: '#E8E4DC',
  clusterBkg: '#E8E4DC',
  clusterBorder: '#D4AF6A',
  arrowheadColor: '#D4AF6A',
};

export function diagramOptions(dark: boolean) {
  return {
    startOnLoad: false,
    theme: 'base' as const,
    securityLevel: 'strict' as const,
    // A sketch that fails leaves no error drawing behind in the page.
    suppressErrorRendering: true,
    // The renderer puts each label's markup into the page to measure it before the drawing is
    // returned and cleaned, so labels keep only text formatting: no pictures, media, links or
    // style attributes, which the engine would start fetching at once.
    dompurifyConfig: {
      ALLOWED_TAGS: ['b', 'strong', 'i', 'em', 'u', 's', 'sub', 'sup', 'small', 'br', 'p', 'span', 'div', 'code'],
      ALLOWED_ATTR: ['class'],
    },
    flowchart: { htmlLabels: true, curve: 'basis' as const, padding: 20, nodeSpacing: 50, rankSpacing: 80 },
    themeVariables: { ...(dark ? DARK : LIGHT), fontSize: '16px', fontFamily: FONT_FAMILY },
  };
}
