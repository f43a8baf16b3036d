// The Cartographer's graph view (React Flow), loaded with its styles the first time the overlay
// is shown. It draws the map it is given; dragging and selecting nodes is kept only in the view.
import { useCallback, useMemo, useState, type Dispatch, type SetStateAction } from 'react';
import ReactFlow, {
  applyEdgeChanges,
  applyNodeChanges,
  Background,
  BackgroundVariant,
  Controls,
  type Edge,
  type EdgeChange,
  type Node,
  type NodeChange,
  type NodeMouseHandler,
  type ProOptions,
} from 'reactflow';
import 'reactflow/dist/style.css';
import './cartographer.css';
import { CartographerEdge } from './CartographerEdge';
import { drawEdges, drawNodes, readableFit, type MapEdge, type MapNode } from './cartographerMap';

export interface CartographerCanvasProps {
  nodes: MapNode[];
  edges: MapEdge[];
  setNodes: Dispatch<SetStateAction<MapNode[]>>;
  setEdges: Dispatch<SetStateAction<MapEdge[]>>;
  darkMode: boolean;
  proOptions: ProOptions;
  onNodeClick: (node: MapNode) => void;
}

const edgeTypes = { smart: CartographerEdge };

export default function CartographerCanvas({ nodes, edges, setNodes, setEdges, darkMode, proOptions, onNodeClick }: CartographerCanvasProps) {
  const [hoveredId, setHoveredId] = useState<string | null>(null);
  // A small tree is fitted without being blown up far past its drawn size; a large one is shown
  // from its top at a size that can be read, never shrunk to specks.
  const fitViewOptions = useMemo(() => readableFit(nodes, { width: window.innerWidth, height: window.innerHeight }), [nodes]);
  const drawnNodes = useMemo(() => drawNodes(nodes, edges, hoveredId, darkMode) as Node[], [nodes, edges, hoveredId, darkMode]);
  const drawnEdges = useMemo(() => drawEdges(edges, hoveredId, darkMode) as Edge[], [edges, hoveredId, darkMode]);

  const onNodesChange = useCallback((changes: NodeChange[]) => setNodes((current) => applyNodeChanges(changes, current as Node[]) as MapNode[]), [setNodes]);
  const onEdgesChange = useCallback((changes: EdgeChange[]) => setEdges((current) => applyEdgeChanges(changes, current as Edge[]) as MapEdge[]), [setEdges]);
  const onEnter = useCallback<NodeMouseHandler>((_, node) => setHoveredId(node.id), []);
  const onLeave = useCallback<NodeMouseHandler>(() => setHoveredId(null), []);
  const onClick = useCallback<NodeMouseHandler>((_, node) => onNodeClick(node as MapNode), [onNodeClick]);

  return (
    <ReactFlow
      className="cartographer-view"
      nodes={drawnNodes}
      edges={drawnEdges}
      onNodesChange={onNodesChange}
      onEdgesChange={onEdgesChange}
      onNodeMouseEnter={onEnter}
      onNodeMouseLeave={onLeave}
      onNodeClick={onClick}
      edgeTypes={edgeTypes}
      proOptions={proOptions}
      fitView
      fitViewOptions={fitViewOptions}
      minZoom={0.1}
      maxZoom={2}
    >
      <Background variant={BackgroundVariant.Dots} color={darkMode ? '#3D3835' : '#E5E0D8'} gap={20} />
      <Controls />
    </ReactFlow>
  );
}
