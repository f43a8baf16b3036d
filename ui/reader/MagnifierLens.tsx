// A circular loupe that follows the pointer over the page and shows an enlarged snapshot of
// the page's bitmap (the PDF canvas or the picture), taken once when the lens is switched on.

import { useEffect, useRef, useState, type RefObject } from 'react';

export interface MagnifierLensProps {
  isActive: boolean;
  containerRef: RefObject<HTMLElement | null>;
  zoomLevel?: number;
  lensSize?: number;
}

interface Geometry {
  width: number;
  height: number;
  offsetX: number;
  offsetY: number;
}

export interface Snapshot {
  dataUrl: string;
  geometry: Geometry;
}

const RETRY_FIRST_MS = 50;
const RETRY_EVERY_MS = 100;
const MAX_RETRIES = 10;

function boxOf(element: Element, container: Element): Geometry {
  const box = element.getBoundingClientRect();
  const outer = container.getBoundingClientRect();
  return { width: box.width, height: box.height, offsetX: box.left - outer.left, offsetY: box.top - outer.top };
}

/** Takes a snapshot of the first readable bitmap in the container, or null. */
export function captureSnapshot(container: HTMLElement | null): Snapshot | null {
  if (!container) return null;
  const canvas = Array.from(container.querySelectorAll('canvas')).find((c) => c.width > 0 && c.height > 0);
  if (canvas) {
    try {
      return { dataUrl: canvas.toDataURL('image/png'), geometry: boxOf(canvas, container) };
    } catch (error) {
      console.warn('Canvas capture failed (CORS?):', error);
    }
  }
  const picture = Array.from(container.querySelectorAll('img')).find((img) => img.complete && img.naturalWidth > 0);
  if (picture) {
    try {
      const copy = document.createElement('canvas');
      copy.width = picture.naturalWidth;
      copy.height = picture.naturalHeight;
      const context = copy.getContext('2d');
      if (!context) throw new Error('No 2D context');
      context.drawImage(picture, 0, 0, picture.naturalWidth, picture.naturalHeight);
      return { dataUrl: copy.toDataURL('image/png'), geometry: boxOf(picture, container) };
    } catch (error) {
      console.warn('Image capture failed (CORS?):', error);
    }
  }
  return null;
}

export function MagnifierLens({ isActive, containerRef, zoomLevel = 2.5, lensSize = 200 }: MagnifierLensProps) {
  const [position, setPosition] = useState({ x: 0, y: 0 });
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const frameRef = useRef<number | null>(null);

  // Snapshot on switching on, with a few retries while the page is still being drawn.
  useEffect(() => {
    if (!isActive) {
      setSnapshot(null);
      return;
    }
    let timer: ReturnType<typeof setTimeout> | null = null;
    let retries = 0;
    const attempt = () => {
      const taken = captureSnapshot(containerRef.current);
      if (taken) {
        setSnapshot(taken);
        return;
      }
      if (retries >= MAX_RETRIES) return;
      timer = setTimeout(
        () => {
          retries += 1;
          attempt();
        },
        retries === 0 ? RETRY_FIRST_MS : RETRY_EVERY_MS,
      );
    };
    attempt();
    return () => {
      if (timer !== null) clearTimeout(timer);
      setSnapshot(null);
    };
  }, [isActive, containerRef]);

  // Pointer following, at most one update per animation frame.
  useEffect(() => {
    const container = containerRef.current;
    if (!isActive || !container) return;
    const onMove = (event: MouseEvent) => {
      if (frameRef.current !== null) cancelAnimationFrame(frameRef.current);
      const { clientX, clientY } = event;
      frameRef.current = requestAnimationFrame(() => {
        frameRef.current = null;
        const box = container.getBoundingClientRect();
        setPosition({ x: clientX - box.left, y: clientY - box.top });
      });
    };
    container.addEventListener('mousemove', onMove);
    return () => {
      container.removeEventListener('mousemove', onMove);
      if (frameRef.current !== null) cancelAnimationFrame(frameRef.current);
      frameRef.current = null;
    };
  }, [isActive, containerRef]);

  if (!isActive) return null;

  const half = lensSize / 2;
  const geometry = snapshot?.geometry;
  const px = position.x - (geometry?.offsetX ?? 0);
  const py = position.y - (geometry?.offsetY ?? 0);
  const sized = geometry !== undefined && geometry.width > 0;

  return (
    <div
      className="magnifier-lens"
      data-testid="magnifier-lens"
      style={{
        position: 'absolute',
        left: position.x - half,
        top: position.y - half,
        width: lensSize,
        height: lensSize,
        borderRadius: '50%',
        border: '3px solid rgba(197, 160, 101, 0.9)',
        boxShadow: '0 8px 32px rgba(0, 0, 0, 0.5), inset 0 0 20px rgba(255, 255, 255, 0.1)',
        zIndex: 9999,
        pointerEvents: 'none',
        overflow: 'hidden',
        backgroundColor: '#333',
        backgroundImage: snapshot ? `url("${snapshot.dataUrl}")` : 'none',
        backgroundRepeat: 'no-repeat',
        backgroundSize: sized ? `${geometry.width * zoomLevel}px ${geometry.height * zoomLevel}px` : 'auto',
        backgroundPosition: sized ? `${-px * zoomLevel + half}px ${-py * zoomLevel + half}px` : 'center',
        transform: 'translateZ(0)',
        willChange: 'left, top, background-position',
      }}
    >
      <div
        style={{
          position: 'absolute',
          inset: 0,
          pointerEvents: 'none',
          background: 'radial-gradient(circle at 30% 30%, rgba(255,255,255,0.2) 0%, transparent 50%)',
        }}
      />
      <span
        style={{
          position: 'absolute',
          bottom: 8,
          right: 10,
          font: 'bold 11px Inter, sans-serif',
          color: 'rgba(197, 160, 101, 0.9)',
          textShadow: '0 1px 2px rgba(0, 0, 0, 0.5)',
        }}
      >
        {snapshot ? `${zoomLevel}×` : '...'}
      </span>
    </div>
  );
}
