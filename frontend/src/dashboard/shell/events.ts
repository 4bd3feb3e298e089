// The hooks that tie a component to events for its life: the back end's
// events (through the event bridge) and the page's own window events.

import { useEffect, useRef } from 'react';

import { listen, type UnlistenFn } from '../../shared/ipc';

// Subscribes to back-end events for the life of a component.
export function useEvents(names: readonly string[], handler: () => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  const key = names.join(',');
  useEffect(() => {
    const stops: Promise<UnlistenFn>[] = key.split(',').map((name) => listen(name as never, () => latest.current()));
    return () => {
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [key]);
}

// Listens to a window event of the page (the caches' change signals).
export function useWindowEvent(name: string, handler: () => void): void {
  useEffect(() => {
    window.addEventListener(name, handler);
    return () => window.removeEventListener(name, handler);
  }, [name, handler]);
}
