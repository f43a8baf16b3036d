// The Cartographer: a full-window overlay with the knowledge graph of the page being read. It
// stays mounted while the book is open; hidden, it draws nothing but still looks the page's map up
// in the native cache, and shown, it has a missing map generated, laid out, drawn and stored.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Loader2, Map as MapIcon, RefreshCw, TriangleAlert, X } from 'lucide-react';
import type { AiFailureKind } from '../../services/aiClient';
import { aiFailureText } from '../../services/aiFailureText';
import { requestKnowledgeGraph } from '../../services/knowledgeGraph';
import { invokeCommand } from '../../shell/bridge';
import { cacheSaved, cacheSaveFailed } from '../../shell/cacheSaveFailure';
import { isRightToLeft } from '../../shell/isRightToLeft';
import { useSettings } from '../../shell/settings';
import { getTranslations } from '../../shell/translations';
import { baseNodeLook, buildMap, contextKeyOf, readStoredMapText, type CartographerMap, type MapEdge, type MapNode, type NodeLook } from './cartographerMap';

export type { CartographerMap, MapEdge, MapNode } from './cartographerMap';

const CartographerCanvas = lazy(() => import('./CartographerCanvas'));

/** Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes (64 characters). */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** The graph view shows no attribution link. */
export const graphViewOptions = { hideAttribution: true };

export interface CartographerGraphProps {
  isVisible: boolean;
  onClose: () => void;
  textContext: string;
  contextId: string;
  onNodeClick?: (quote: string) => void;
  /** The map the reading screen holds for this page; only its presence is read. */
  cachedData?: { nodes: readonly unknown[]; edges: readonly unknown[] };
  onCacheUpdate: (nodes: MapNode[], edges: MapEdge[]) => void;
}

/** The stored map of a context key, or null when there is none (an empty text counts as none). */
async function findStoredMap(key: string, look: NodeLook): Promise<CartographerMap | null> {
  const stored = await invokeCommand<unknown>('get_cartographer_cache', { hash: await sha256Hex(key) });
  if (typeof stored !== 'string' || stored === '') return null;
  const { map, cutNow } = readStoredMapText(stored, look);
  // A map stored larger than what is drawn is cut on reading, and its kept nodes laid out anew.
  if (!cutNow) return map;
  const { layoutMap } = await import('./cartographerLayout');
  return layoutMap(map);
}

/** The note over a map that was cut to what is drawn, or null for a whole map. */
function cutNote(template: string, map: Pick<CartographerMap, 'nodes' | 'edges' | 'cutFrom'>): string | null {
  if (!map.cutFrom) return null;
  const figures: Record<string, number> = {
    nodes: map.nodes.length,
    totalNodes: map.cutFrom.nodes,
    edges: map.edges.length,
    totalEdges: map.cutFrom.edges,
  };
  return template.replace(/\{(nodes|totalNodes|edges|totalEdges)\}/g, (_, name: string) => String(figures[name]));
}

export function CartographerGraph({ isVisible, onClose, textContext, contextId, onNodeClick, cachedData, onCacheUpdate }: CartographerGraphProps) {
  const { alchemistLanguage, darkMode } = useSettings();
  const texts = getTranslations(alchemistLanguage).cartographer;
  const rtl = isRightToLeft(alchemistLanguage);
  const look = useMemo(() => baseNodeLook(darkMode), [darkMode]);
  const lookRef = useRef(look);
  lookRef.current = look;

  const [nodes, setNodes] = useState<MapNode[]>([]);
  const [edges, setEdges] = useState<MapEdge[]>([]);
  const [loaded, setLoaded] = useState(false);
  // What the map in the view was cut from, when it was too large to draw whole.
  const [cutFrom, setCutFrom] = useState<CartographerMap['cutFrom']>();
  // Keys whose graph is being generated: one request at a time per page.
  const [generating, setGenerating] = useState<ReadonlySet<string>>(() => new Set());
  const inFlightRef = useRef(new Set<string>());
  // Why the last request for a page failed; shown in place of the map until it is asked again.
  const [failure, setFailure] = useState<{ key: string; kind: AiFailureKind } | null>(null);
  // Each map put into the view gets a fresh graph view, which fits it into the window.
  const [viewVersion, setViewVersion] = useState(0);

  const key = contextKeyOf(contextId, textContext);
  const lastKeyRef = useRef(key);
  const lookupStartedRef = useRef(false);
  // A page's text arrives after its context id: until it does, the text is the previous page's,
  // and no graph is generated from it under the new page's key.
  const lastTextRef = useRef(textContext);
  const staleTextRef = useRef<string | null>(null);

  // A result is drawn only while the context it was made for is still the current one.
  const show = useCallback((forKey: string, map: CartographerMap) => {
    if (lastKeyRef.current !== forKey) return false;
    setNodes(map.nodes);
    setEdges(map.edges);
    setCutFrom(map.cutFrom);
    setLoaded(true);
    setViewVersion((version) => version + 1);
    return true;
  }, []);

  const markGenerating = (forKey: string, on: boolean) => {
    if (on) inFlightRef.current.add(forKey);
    else inFlightRef.current.delete(forKey);
    setGenerating(new Set(inFlightRef.current));
  };

  // Context change and automatic lookup, shown or hidden.
  useEffect(() => {
    if (textContext !== lastTextRef.current) staleTextRef.current = null;
    if (key !== lastKeyRef.current) {
      staleTextRef.current = textContext === lastTextRef.current && textContext ? textContext : null;
      lastKeyRef.current = key;
      lookupStartedRef.current = false;
      setLoaded(false);
      setNodes([]);
      setEdges([]);
      setCutFrom(undefined);
      if (loaded) return; // the lookup follows once the flag is clear
    }
    lastTextRef.current = textContext;
    if (!textContext || loaded || lookupStartedRef.current) return;
    lookupStartedRef.current = true;
    const forKey = key;
    const report = onCacheUpdate;
    findStoredMap(forKey, lookRef.current).then(
      (map) => {
        if (map && show(forKey, map)) report(map.nodes, map.edges);
      },
      (error) => console.warn('Cache check failed', error),
    );
  }, [key, textContext, loaded, onCacheUpdate, show]);

  const generate = useCallback(
    async (forced = false) => {
      const forKey = key;
      const text = textContext;
      const report = onCacheUpdate;
      if (!text) return;
      if (!forced && (loaded || (cachedData && nodes.length > 0) || text === staleTextRef.current)) return;
      if (inFlightRef.current.has(forKey)) return;
      inFlightRef.current.add(forKey);
      try {
        if (!forced) {
          try {
            const map = await findStoredMap(forKey, lookRef.current);
            if (map) {
              if (show(forKey, map)) report(map.nodes, map.edges);
              return;
            }
          } catch (error) {
            console.warn('Cache check failed, proceeding to generate', error);
          }
        }
        markGenerating(forKey, true);
        setFailure(null);
        let map: CartographerMap;
        let failed: AiFailureKind | null;
        try {
          const outcome = await requestKnowledgeGraph(text, alchemistLanguage);
          failed = outcome.failed ? (outcome.reason ?? 'unavailable') : null;
          const { layoutMap } = await import('./cartographerLayout');
          map = await layoutMap(buildMap(outcome.graph, lookRef.current));
        } catch (error) {
          console.error('Cartographer failed:', error);
          failed = 'unavailable';
          map = { nodes: [], edges: [] };
        }
        // A failure is said, with a way to try again, and neither handed on nor stored: the page
        // is asked for again when the overlay is next opened.
        if (failed) {
          if (lastKeyRef.current === forKey) setFailure({ key: forKey, kind: failed });
          return;
        }
        show(forKey, map);
        report(map.nodes, map.edges);
        try {
          await invokeCommand('save_cartographer_cache', {
            contextHash: await sha256Hex(forKey),
            graphData: JSON.stringify(map),
          });
          cacheSaved('map');
        } catch (error) {
          // The reading screen still holds the map for the rest of the opening.
          cacheSaveFailed('map', error, alchemistLanguage);
        }
      } finally {
        markGenerating(forKey, false);
      }
    },
    [key, textContext, onCacheUpdate, loaded, cachedData, nodes.length, alchemistLanguage, show],
  );

  const failedHere = failure?.key === key ? failure.kind : null;

  // Each opening asks again for a page whose request failed.
  const failureRef = useRef(failure);
  failureRef.current = failure;
  const generateRef = useRef(generate);
  generateRef.current = generate;
  useEffect(() => {
    const failed = failureRef.current;
    if (!isVisible || !failed) return;
    setFailure(null);
    if (failed.key === lastKeyRef.current) void generateRef.current(true);
  }, [isVisible]);

  // Automatic generation while shown, unless the reading screen already holds a map of the page.
  useEffect(() => {
    if (isVisible && !loaded && !cachedData && !failedHere) void generate(false);
  }, [isVisible, loaded, cachedData, failedHere, generate]);

  const isGenerating = generating.has(key);
  const cutText = cutNote(texts.cut, { nodes, edges, cutFrom });

  const refresh = () => {
    if (!textContext || inFlightRef.current.has(key)) return;
    setFailure(null);
    setNodes([]);
    setEdges([]);
    setCutFrom(undefined);
    setLoaded(false);
    onCacheUpdate([], []);
    void generate(true);
  };

  const handleNodeClick = useCallback(
    (node: MapNode) => {
      const quote = node.data?.quote;
      if (!onNodeClick || typeof quote !== 'string' || quote === '') return;
      onNodeClick(quote);
      onClose();
    },
    [onNodeClick, onClose],
  );

  if (!isVisible) return null;

  return (
    <div
      className="fixed inset-0 z-[200] flex items-center justify-center bg-black/50 backdrop-blur-[4px]"
      dir={rtl ? 'rtl' : 'ltr'}
      data-testid="cartographer-overlay"
    >
      <div
        role="dialog"
        aria-label={texts.title}
        className="flex h-[85%] w-[90%] flex-col overflow-hidden rounded-xl border border-[#E5E0D8] bg-[#FDFCFB] shadow-2xl dark:border-[#3D3835] dark:bg-[#1A1816]"
      >
        <div className="flex h-14 shrink-0 items-center justify-between border-b border-[#E5E0D8] bg-[#F7F5F0] px-5 dark:border-[#3D3835] dark:bg-[#1A1816]">
          <div className="flex items-center gap-3">
            <div className="flex h-9 w-9 items-center justify-center rounded-lg bg-[#C5A065]/10">
              <MapIcon size={18} className="text-[#C5A065] dark:text-[#D4AF6A]" />
            </div>
            <div>
              <h2 className="font-display text-lg leading-tight text-[#2A2A2A] dark:text-[#E8E4DC]">{texts.title}</h2>
              <p className="text-[10px] uppercase tracking-widest text-[#8B8682] dark:text-[#9A958D]">{texts.subtitle}</p>
            </div>
          </div>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="flex h-8 w-8 items-center justify-center rounded-full text-[#8B8682] transition-colors hover:bg-[#E5E0D8] hover:text-[#2A2A2A] dark:text-[#9A958D] dark:hover:bg-[#2E2A28] dark:hover:text-[#E8E4DC]"
          >
            <X size={16} />
          </button>
        </div>
        <div className="relative flex-1 bg-[#FDFCFB] dark:bg-[#242120]">
          <button
            type="button"
            title="Regenerate Graph"
            onClick={refresh}
            className={`group absolute right-4 top-4 z-10 flex items-center gap-2 rounded-lg border border-[#E5E0D8] bg-[#FDFCFB]/90 px-3 py-1.5 text-sm text-[#2A2A2A] shadow-sm transition-colors hover:border-[#C5A065] dark:border-[#3D3835] dark:bg-[#1A1816]/90 dark:text-[#E8E4DC] ${rtl ? 'flex-row-reverse' : ''}`}
          >
            <RefreshCw size={14} className="text-[#C5A065] transition-transform duration-500 group-hover:rotate-180 dark:text-[#D4AF6A]" />
            <span className="font-display">{texts.refresh}</span>
          </button>
          {isGenerating ? (
            <div className="flex h-full flex-col items-center justify-center gap-4" data-testid="cartographer-generating">
              <Loader2 size={32} className="animate-spin text-[#C5A065] dark:text-[#D4AF6A]" />
              <p className="font-serif italic text-[#8B8682] dark:text-[#9A958D]">{texts.generating}</p>
            </div>
          ) : failedHere ? (
            <div className="flex h-full flex-col items-center justify-center gap-4 px-8 text-center" data-testid="cartographer-failure">
              <TriangleAlert size={28} className="text-[#C5A065] dark:text-[#D4AF6A]" />
              <p role="alert" className="max-w-md font-serif text-[#2A2A2A] dark:text-[#E8E4DC]">
                {aiFailureText(failedHere, alchemistLanguage)}
              </p>
              <button
                type="button"
                onClick={refresh}
                className="rounded-lg border border-[#C5A065] px-4 py-1.5 font-display text-sm text-[#2A2A2A] transition-colors hover:bg-[#C5A065] hover:text-[#1A1816] dark:text-[#E8E4DC]"
              >
                {getTranslations(alchemistLanguage).aiFailure.tryAgain}
              </button>
            </div>
          ) : (
            <div className="h-full w-full" data-testid="cartographer-view">
              {cutText ? (
                <p
                  role="status"
                  data-testid="cartographer-cut"
                  className="absolute left-4 top-4 z-10 max-w-[60%] rounded-lg border border-[#E5E0D8] bg-[#FDFCFB]/90 px-3 py-1.5 font-serif text-sm italic text-[#8B8682] shadow-sm dark:border-[#3D3835] dark:bg-[#1A1816]/90 dark:text-[#9A958D]"
                >
                  {cutText}
                </p>
              ) : null}
              <Suspense fallback={null}>
                <CartographerCanvas
                  key={viewVersion}
                  nodes={nodes}
                  edges={edges}
                  setNodes={setNodes}
                  setEdges={setEdges}
                  darkMode={darkMode}
                  proOptions={graphViewOptions}
                  onNodeClick={handleNodeClick}
                />
              </Suspense>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
