// The state of the TASKS.md board: a local copy of the columns while a card
// is dragged or moved by keys, the move sent to the back end, the card to
// highlight, and the pointer and keyboard handlers of the cards.

import {
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  useEffect,
  useMemo,
  useRef,
  useState,
} from 'react';

import { type ProjectView as Detail, type TaskItem, moveTask } from '../../shared/api';
import { translate } from '../../shared/core';
import { shownError } from '../../shared/ipc';
import {
  type DropTarget,
  type LocalColumn,
  MoveSender,
  type TaskMove,
  cellOrigin,
  dragOver,
  dropMove,
  keyDrop,
  keyStep,
  localColumns,
} from './board';
import { reportError } from '../../shared/notices';

export function useBoard({
  detail,
  folder,
  highlight,
  onReload,
}: {
  detail: Detail;
  folder: string;
  highlight?: string;
  onReload: () => void;
}) {
  const columns = detail.tasks.columns;
  const [local, setLocal] = useState<LocalColumn[] | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [overlay, setOverlay] = useState<{ x: number; y: number; w: number } | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  const localRef = useRef<LocalColumn[] | null>(null);
  localRef.current = local;
  const dragging = useRef(false);
  const handled = useRef<string | null>(null);
  const boardRef = useRef<HTMLDivElement>(null);
  const sender = useMemo(
    () =>
      new MoveSender(async (move: TaskMove) => {
        try {
          await moveTask(folder, move.fromColumn, move.fromIndex, move.toColumn, move.toIndex);
          onReload();
        } catch (error) {
          reportError(translate('projectView.moveTaskFailed', { message: shownError(error) }));
        }
      }),
    [folder, onReload],
  );

  // A new board read outside a drag or a send drops the local copy.
  useEffect(() => {
    if (!dragging.current && !sender.sending) setLocal(null);
  }, [detail, sender]);

  useEffect(() => {
    if (!highlight || handled.current === highlight) return;
    handled.current = highlight;
    const card = [...(boardRef.current?.querySelectorAll<HTMLElement>('.ktask') ?? [])].find(
      (element) => element.dataset.text === highlight,
    );
    if (!card) return;
    card.scrollIntoView({ behavior: 'smooth', block: 'center' });
    setFlash(card.dataset.id ?? null);
    const stop = setTimeout(() => setFlash(null), 2600);
    return () => clearTimeout(stop);
  }, [highlight, detail]);

  const taskOf = (id: string): TaskItem | undefined => {
    const origin = cellOrigin(id);
    return columns.find((column) => column.title === origin.column)?.tasks[origin.index];
  };
  const shown = local ?? localColumns(columns);

  const send = async (move: TaskMove | null, next: LocalColumn[]) => {
    if (!move) {
      setLocal(null);
      return;
    }
    setLocal(next);
    await sender.send(move);
    if (!dragging.current) setLocal(null);
  };

  const hitTest = (x: number, y: number, rect: DOMRect): { target: DropTarget; below: boolean } | null => {
    // The dragged card is a target too: over its own place it stays there.
    const under =
      document
        .elementsFromPoint(x, y)
        .map((element) => element.closest<HTMLElement>('.ktask:not(.ktask--overlay), .kcol'))
        .find((element) => element) ?? null;
    let hit: HTMLElement | null = under;
    if (!hit) {
      hit =
        [...(boardRef.current?.querySelectorAll<HTMLElement>('.ktask:not(.ktask--overlay), .kcol') ?? [])].find(
          (element) => {
            const box = element.getBoundingClientRect();
            return box.left < rect.right && box.right > rect.left && box.top < rect.bottom && box.bottom > rect.top;
          },
        ) ?? null;
    }
    if (!hit) return null;
    if (hit.classList.contains('kcol')) {
      const cards = [...hit.querySelectorAll<HTMLElement>('.ktask')];
      if (cards.length === 0) return { target: { kind: 'column', title: hit.dataset.title ?? '' }, below: false };
      const nearest = cards.reduce(
        (best, card) => {
          const box = card.getBoundingClientRect();
          const d = Math.abs(box.top + box.height / 2 - y);
          return d < best.d ? { card, d } : best;
        },
        { card: cards[0], d: Infinity },
      ).card;
      hit = nearest;
    }
    const box = hit.getBoundingClientRect();
    return { target: { kind: 'card', id: hit.dataset.id ?? '' }, below: rect.top > box.top + box.height / 2 };
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLElement>, id: string) => {
    // A wiki link inside the card's text still drags the card (a click
    // without moving opens it); the attachment link and buttons do not.
    if (event.button !== 0 || (event.target as Element).closest('button, a:not(.wikilink)')) return;
    const card = event.currentTarget;
    const start = { x: event.clientX, y: event.clientY };
    const box = card.getBoundingClientRect();
    const offset = { x: start.x - box.left, y: start.y - box.top };
    let started = false;
    let last: DropTarget | null = null;
    let working = localColumns(columns);
    const move = (e: PointerEvent) => {
      if (!started) {
        if (Math.hypot(e.clientX - start.x, e.clientY - start.y) < 8) return;
        started = true;
        dragging.current = true;
        setDragged(id);
        setLocal(working);
      }
      const rect = new DOMRect(e.clientX - offset.x, e.clientY - offset.y, box.width, box.height);
      setOverlay({ x: rect.left, y: rect.top, w: box.width });
      const hit = hitTest(e.clientX, e.clientY, rect);
      if (hit) {
        last = hit.target;
        const next = dragOver(working, id, hit.target, hit.below);
        if (next !== working) {
          working = next;
          // Right after a move to another column the card itself is the target.
          last = { kind: 'card', id };
          setLocal(next);
        }
      }
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      if (!started) return;
      dragging.current = false;
      setDragged(null);
      setOverlay(null);
      const result = dropMove(working, id, last);
      void send(result.move, result.local);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLElement>, id: string) => {
    if (event.key === ' ' || event.key === 'Enter') {
      event.preventDefault();
      if (picked === id) {
        setPicked(null);
        dragging.current = false;
        const working = localRef.current ?? localColumns(columns);
        void send(keyDrop(working, id), working);
      } else {
        setPicked(id);
        dragging.current = true;
        setLocal(localColumns(columns));
      }
    } else if (picked === id && event.key === 'Escape') {
      setPicked(null);
      dragging.current = false;
      setLocal(null);
    } else if (picked === id && ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'].includes(event.key)) {
      event.preventDefault();
      setLocal((current) =>
        keyStep(
          current ?? localColumns(columns),
          id,
          event.key as 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight',
        ),
      );
    }
  };

  // Keeps the focus on a picked-up card when it moves to another column.
  useEffect(() => {
    if (!picked) return;
    // Ids hold a NUL, which no selector can name: compared one by one.
    [...(boardRef.current?.querySelectorAll<HTMLElement>('.ktask') ?? [])]
      .find((element) => element.dataset.id === picked)
      ?.focus();
  }, [picked, local]);

  return { boardRef, columns, shown, dragged, picked, flash, overlay, taskOf, onPointerDown, onKeyDown };
}
