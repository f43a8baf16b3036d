// The Cartographer's edge: a straight line between the two handles, always 2 pixels wide, with a
// short label in the graph view's label layer.
import { BaseEdge, EdgeLabelRenderer, getStraightPath, type EdgeProps } from 'reactflow';
import { useSettings } from '../../shell/settings';

export const EDGE_LABEL_LIMIT = 25;

/** The label to draw: a text of at most 25 characters, in lower case; anything else draws none. */
export function edgeLabelText(label: unknown): string | null {
  if (typeof label !== 'string' || label === '' || label.length > EDGE_LABEL_LIMIT) return null;
  return label.toLowerCase();
}

export function CartographerEdge({ id, sourceX, sourceY, targetX, targetY, label, style, markerEnd }: EdgeProps) {
  const { darkMode } = useSettings();
  const [path, labelX, labelY] = getStraightPath({ sourceX, sourceY, targetX, targetY });
  const text = edgeLabelText(label);
  return (
    <>
      <BaseEdge id={id} path={path} markerEnd={markerEnd} style={{ ...style, strokeWidth: 2 }} />
      {text !== null ? (
        <EdgeLabelRenderer>
          <div
            className="nodrag nopan"
            data-testid="cartographer-edge-label"
            style={{
              position: 'absolute',
              transform: `translate(-50%, -50%) translate(${labelX}px, ${labelY}px)`,
              background: darkMode ? '#1A1816' : '#FDFCFB',
              padding: '3px 8px',
              borderRadius: '4px',
              fontSize: '9px',
              fontFamily: 'system-ui, sans-serif',
              fontWeight: 500,
              color: darkMode ? '#9A958D' : '#666',
              border: `1px solid ${darkMode ? '#3D3835' : '#E5E0D8'}`,
              pointerEvents: 'none',
              zIndex: 1000,
              textAlign: 'center',
              whiteSpace: 'nowrap',
            }}
          >
            {text}
          </div>
        </EdgeLabelRenderer>
      ) : null}
    </>
  );
}
