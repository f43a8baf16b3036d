// The faction network's edge: a smooth-step arrow with its label on a paper tag in the
// graph view's label layer (the tag looks the same in both themes).

import { BaseEdge, EdgeLabelRenderer, getSmoothStepPath, type EdgeProps } from 'reactflow';

export function FactionEdge({ id, sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition, style, markerEnd, label }: EdgeProps) {
  const [path, labelX, labelY] = getSmoothStepPath({ sourceX, sourceY, sourcePosition, targetX, targetY, targetPosition });
  const text = typeof label === 'string' || typeof label === 'number' ? String(label) : '';
  return (
    <>
      <BaseEdge id={id} path={path} style={style} markerEnd={markerEnd} />
      {text !== '' ? (
        <EdgeLabelRenderer>
          <div
            className="nodrag nopan"
            data-testid="faction-edge-label"
            style={{
              position: 'absolute',
              transform: `translate(-50%, -50%) translate(${labelX}px, ${labelY}px)`,
              background: '#FDFCFB',
              padding: '2px 6px',
              borderRadius: '4px',
              fontSize: '10px',
              fontFamily: 'serif',
              color: '#666',
              border: '1px solid #E5E0D8',
              pointerEvents: 'all',
              zIndex: 10,
            }}
          >
            {text}
          </div>
        </EdgeLabelRenderer>
      ) : null}
    </>
  );
}
