// The faction network's graph: the faction as one large round node, its members as cards joined
// to it by labelled arrows, laid out once by dagre from left to right.

import { MarkerType, Position, type Edge, type Node } from 'reactflow';
import type { Archive, Character } from '../../services/archivistService';
import { objectListOf, relationshipsOf, textListOf, textOf } from './entryValues';
import { linksByIndex, placeGraph } from '../shared/graphPlacement';

export interface FactionGraph {
  nodes: Node[];
  edges: Edge[];
  /** The character behind each member node, by node id. */
  members: Map<string, Character>;
}

const STAND_IN_WIDTH = 150;
const STAND_IN_HEIGHT = 50;

function factionNodeStyle(darkMode: boolean) {
  return {
    background: darkMode ? '#242120' : '#FDFCFB',
    color: darkMode ? '#C5A065' : '#8B7355',
    border: '2px solid #C5A065',
    borderRadius: '50%',
    width: 180,
    height: 180,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    textAlign: 'center' as const,
    fontFamily: 'serif',
    fontSize: '18px',
    fontWeight: 'bold',
    boxShadow: '0 10px 30px -10px rgba(0,0,0,0.5)',
  };
}

function memberNodeStyle(darkMode: boolean) {
  return {
    background: darkMode ? '#2E2A28' : '#FFF',
    color: darkMode ? '#E8E4DC' : '#2A2A2A',
    border: `1px solid ${darkMode ? '#5C544E' : '#E5E0D8'}`,
    borderRadius: '8px',
    width: 140,
    padding: '10px',
    fontFamily: 'serif',
    fontSize: '12px',
    textAlign: 'center' as const,
  };
}

function edgeLabel(character: Character, factionId: string): string {
  const tie = relationshipsOf(character.relationships).find((relationship) => relationship.targetId === factionId);
  const label = tie ? tie.type.replace('_', ' ') : '';
  return label === '' ? 'Member' : label;
}

const sizeOf = (value: unknown, standIn: number) => (typeof value === 'number' && Number.isFinite(value) ? value : standIn);

/** Positions every node from dagre's laid-out centres (top-left corner = centre − half the size). */
function layOut(nodes: Node[], edges: Edge[]): Node[] {
  const sizes = nodes.map((node): [number, number] => [sizeOf(node.style?.width, STAND_IN_WIDTH), sizeOf(node.style?.height, STAND_IN_HEIGHT)]);
  // Placed by index: the archive's ids never become keys of dagre's own objects.
  const places = placeGraph({
    options: { rankdir: 'LR', nodesep: 50, ranksep: 200 },
    sizes,
    links: linksByIndex(
      nodes.map((node) => node.id),
      edges,
    ),
  });
  return nodes.map((node, index) => {
    const [x, y] = places[index];
    const [width, height] = sizes[index];
    return {
      ...node,
      targetPosition: Position.Left,
      sourcePosition: Position.Right,
      position: { x: x - width / 2, y: y - height / 2 },
    };
  });
}

/**
 * The network of the faction whose id is `factionId`, or nothing when the archive has no such
 * faction. Member nodes follow the order of the archive's characters. Node ids are the entries'
 * ids, made unique where the archive repeats one (a repeated character id, or a character that
 * shares the faction's id), since the graph view tells its nodes apart by id.
 */
export function buildFactionGraph(factionId: string, archive: Archive | null | undefined, darkMode: boolean): FactionGraph | null {
  const source: Record<string, unknown> = archive && typeof archive === 'object' ? archive : {};
  const faction = objectListOf(source.factions).find((entry) => textOf(entry.id) === factionId);
  if (!faction) return null;

  const used = new Set<string>();
  const claim = (id: string, fallback: string) => {
    let candidate = id === '' ? fallback : id;
    for (let count = 2; used.has(candidate); count += 1) candidate = `${id === '' ? fallback : id}#${count}`;
    used.add(candidate);
    return candidate;
  };

  const factionNodeId = claim(factionId, 'faction');
  const memberIds = new Set(textListOf(faction.members));
  const nodes: Node[] = [{ id: factionNodeId, data: { label: textOf(faction.name) }, position: { x: 0, y: 0 }, style: factionNodeStyle(darkMode) }];
  const edges: Edge[] = [];
  const members = new Map<string, Character>();
  for (const entry of objectListOf(source.characters)) {
    const characterId = textOf(entry.id);
    if (characterId === '' || !memberIds.has(characterId)) continue;
    const character = entry as unknown as Character;
    const nodeId = claim(characterId, 'member');
    members.set(nodeId, character);
    nodes.push({ id: nodeId, data: { label: textOf(character.name) }, position: { x: 0, y: 0 }, style: memberNodeStyle(darkMode) });
    edges.push({
      id: `${factionNodeId}-${nodeId}`,
      source: factionNodeId,
      target: nodeId,
      label: edgeLabel(character, factionId),
      type: 'smart',
      style: { stroke: '#C5A065', strokeWidth: 1.5 },
      markerEnd: { type: MarkerType.ArrowClosed, color: '#C5A065' },
    });
  }
  return { nodes: layOut(nodes, edges), edges, members };
}
