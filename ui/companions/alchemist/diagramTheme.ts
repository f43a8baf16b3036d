// The colours of the Alchemist's sketches: the reading theme's paper colours by day and ink
// colours in dark mode.

export const FONT_FAMILY = '"Crimson Pro", Georgia, serif';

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

export type SketchColours = typeof LIGHT;

/** The colours a sketch is drawn in, by day or in dark mode. */
export function sketchColours(dark: boolean): SketchColours {
  return dark ? DARK : LIGHT;
}
