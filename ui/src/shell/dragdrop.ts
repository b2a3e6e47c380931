// Files dragged over or dropped on the window, with their paths, as one stream of events.
import { listen } from "./core";
import type { UnlistenFn } from "./events";

export interface Position {
  x: number;
  y: number;
}

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: Position }
  | { type: "over"; position: Position }
  | { type: "leave" }
  | { type: "drop"; paths: string[]; position: Position };

type Payload = { paths?: string[]; position?: Position } | null;

const NAMES = {
  enter: "vk://drag-enter",
  over: "vk://drag-over",
  leave: "vk://drag-leave",
  drop: "vk://drag-drop",
} as const;

export function toDragDropEvent(type: keyof typeof NAMES, payload: Payload): DragDropEvent {
  const position = payload?.position ?? { x: 0, y: 0 };
  const paths = Array.isArray(payload?.paths) ? payload.paths : [];
  switch (type) {
    case "enter":
      return { type, paths, position };
    case "over":
      return { type, position };
    case "leave":
      return { type };
    case "drop":
      return { type, paths, position };
  }
}

export async function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  const releases: UnlistenFn[] = [];
  try {
    for (const type of Object.keys(NAMES) as (keyof typeof NAMES)[]) {
      releases.push(await listen<Payload>(NAMES[type], (e) => handler(toDragDropEvent(type, e.payload))));
    }
  } catch (e) {
    for (const release of releases) release();
    throw e;
  }
  return () => {
    for (const release of releases) release();
  };
}
