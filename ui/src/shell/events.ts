// The page's own listener lists. The backend sends every event once; the page fans it out to the
// handlers registered for its name.

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

export class ListenerRegistry {
  private lists = new Map<string, Map<number, EventHandler<unknown>>>();
  private nextId = 1;

  add<T>(name: string, handler: EventHandler<T>): number {
    const id = this.nextId++;
    let list = this.lists.get(name);
    if (!list) {
      list = new Map();
      this.lists.set(name, list);
    }
    list.set(id, handler as EventHandler<unknown>);
    return id;
  }

  remove(name: string, id: number): boolean {
    const list = this.lists.get(name);
    if (!list || !list.delete(id)) return false;
    if (list.size === 0) this.lists.delete(name);
    return true;
  }

  // Calls each handler of the name; one that throws does not keep the others from the event.
  dispatch(name: string, payload: unknown): void {
    const list = this.lists.get(name);
    if (!list) return;
    // A handler may unlisten (itself or others) while the event is delivered: walk a copy.
    for (const [id, handler] of [...list]) {
      try {
        handler({ event: name, id, payload });
      } catch (e) {
        console.error(`listener of ${name} failed:`, e);
      }
    }
  }
}
