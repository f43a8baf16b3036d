// One faction of the story bible as a small network over the whole window: the faction on the
// left, its members in a column to its right, and a detail panel for the member clicked.
// This module carries the graph view and the layout; the Archivist panel loads it on demand.

import { useEffect, useMemo, useState } from 'react';
import ReactFlow, { Background, BackgroundVariant, Controls, useEdgesState, useNodesState, type EdgeTypes, type Node, type ProOptions } from 'reactflow';
import { X } from 'lucide-react';
import type { Archive, Character } from '../../services/archivistService';
import { buildFactionGraph } from './factionGraph';
import { FactionEdge } from './FactionEdge';
import { objectListOf, textListOf, textOf } from './entryValues';

export interface FactionNetworkProps {
  factionId: string;
  archive: Archive;
  onClose: () => void;
  darkMode: boolean;
}

const PRO_OPTIONS: ProOptions = { hideAttribution: true };

// The zoom-and-fit buttons in the two themes (the graph view draws them from its own rules).
const CONTROLS_LOOK = {
  light: { face: '#FFF', rule: '#E5E0D8', icon: '#666', hover: '#F9F7F1' },
  dark: { face: '#1a1818', rule: '#3D3835', icon: '#9A958D', hover: '#2E2A28' },
};

function controlsRules(darkMode: boolean): string {
  const look = darkMode ? CONTROLS_LOOK.dark : CONTROLS_LOOK.light;
  const scope = '.faction-network .react-flow__controls-button';
  return `${scope}{background:${look.face};border:1px solid ${look.rule};fill:${look.icon};color:${look.icon}}${scope}:hover{background:${look.hover}}${scope} svg{fill:${look.icon}}`;
}

export function FactionNetwork({ factionId, archive, onClose, darkMode }: FactionNetworkProps) {
  const source: Record<string, unknown> = archive && typeof archive === 'object' ? archive : {};
  // The indexer's merge gives a new archive object and never changes the one shown, so the
  // archive itself tells a new one apart from a re-render of the old one.
  const graph = useMemo(() => buildFactionGraph(factionId, archive, darkMode), [factionId, archive, darkMode]);
  const [nodes, setNodes, onNodesChange] = useNodesState(graph?.nodes ?? []);
  const [edges, setEdges, onEdgesChange] = useEdgesState(graph?.edges ?? []);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  // Made once per mounted network, so that the graph view keeps its renderers.
  const edgeTypes = useMemo<EdgeTypes>(() => ({ smart: FactionEdge }), []);

  useEffect(() => {
    setNodes(graph?.nodes ?? []);
    setEdges(graph?.edges ?? []);
  }, [graph, setNodes, setEdges]);

  if (!graph) return null;
  const factionNodeId = graph.nodes[0].id;
  const selected = selectedId !== null ? graph.members.get(selectedId) : undefined;
  const faction = objectListOf(source.factions).find((entry) => textOf(entry.id) === factionId);

  const onNodeClick = (_event: unknown, node: Node) => setSelectedId(node.id === factionNodeId ? null : node.id);

  return (
    <div className="faction-network fixed inset-0 z-[150] bg-black/95 p-6 backdrop-blur-[12px]" data-testid="faction-network">
      <style>{controlsRules(darkMode)}</style>
      <div
        className={`flex h-full w-full flex-col overflow-hidden rounded-xl border shadow-2xl ${
          darkMode ? 'border-[#3D3835] bg-[#141212]' : 'border-[#D6D1C7] bg-[#F9F7F1]'
        }`}
      >
        <div className={`flex items-center justify-between border-b p-4 ${darkMode ? 'border-[#3D3835] bg-[#1a1818]' : 'border-[#D6D1C7] bg-[#F2F0E9]'}`}>
          <div className="min-w-0">
            <h2 className={`truncate font-display text-lg uppercase tracking-widest ${darkMode ? 'text-[#C5A065]' : 'text-[#8B7355]'}`}>
              {textOf(faction?.name)}
            </h2>
            <div className="font-sans text-[10px] uppercase tracking-widest opacity-50 text-[#8B8682]">Network Visualization</div>
          </div>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className={`rounded-full p-2 transition-colors ${darkMode ? 'text-[#9A958D] hover:bg-[#3D3835]' : 'text-[#8B8682] hover:bg-[#E5E0D8]'}`}
          >
            <X size={18} />
          </button>
        </div>
        <div className="relative min-h-0 flex-1 bg-paper-texture">
          <ReactFlow
            nodes={nodes}
            edges={edges}
            onNodesChange={onNodesChange}
            onEdgesChange={onEdgesChange}
            edgeTypes={edgeTypes}
            onNodeClick={onNodeClick}
            onPaneClick={() => setSelectedId(null)}
            nodesDraggable={false}
            nodesConnectable={false}
            elementsSelectable
            zoomOnScroll
            panOnScroll={false}
            minZoom={0.5}
            maxZoom={2}
            fitView
            proOptions={PRO_OPTIONS}
          >
            <Background variant={BackgroundVariant.Dots} color={darkMode ? '#3D3835' : '#C5A065'} gap={30} size={1} style={{ opacity: 0.2 }} />
            <Controls style={{ border: 'none', boxShadow: 'none' }} />
          </ReactFlow>
          {selected ? <MemberPanel character={selected} darkMode={darkMode} /> : null}
        </div>
      </div>
    </div>
  );
}

function MemberPanel({ character, darkMode }: { character: Character; darkMode: boolean }) {
  const aliases = textListOf(character.aliases).slice(0, 3);
  const accent = darkMode ? 'text-[#C5A065]' : 'text-[#8B7355]';
  return (
    <div
      data-testid="member-panel"
      className={`absolute right-4 top-4 z-10 w-80 rounded-xl border p-6 shadow-2xl backdrop-blur-[12px] ${
        darkMode ? 'border-[#C5A065] bg-[#1a1818]/90 text-[#E8E4DC]' : 'border-[#8B7355] bg-white/90 text-[#2A2A2A]'
      }`}
    >
      <h3 dir="auto" className={`break-words font-display text-2xl ${accent}`}>
        {textOf(character.name)}
      </h3>
      {aliases.length > 0 ? (
        <div className="mt-2 flex flex-wrap gap-x-2 gap-y-1 text-[10px] uppercase tracking-widest opacity-60">
          {aliases.map((alias, position) => (
            <span key={position} data-testid="member-alias">
              "{alias}"
            </span>
          ))}
        </div>
      ) : null}
      <div className={`my-4 h-px ${darkMode ? 'bg-[#3D3835]' : 'bg-[#E5E0D8]'}`} />
      <p dir="auto" className="break-words font-serif text-sm italic opacity-90">
        "{textOf(character.description)}"
      </p>
      <div className={`mt-4 border-t border-dashed pt-4 ${darkMode ? 'border-[#3D3835]' : 'border-[#E5E0D8]'}`}>
        <div className="text-[10px] uppercase tracking-widest opacity-50">First Sighted</div>
        <div className={`text-sm font-bold ${accent}`}>Page {textOf(character.firstAppearance)}</div>
      </div>
    </div>
  );
}

export default FactionNetwork;
