// Work in a task of its own, after the tasks already waiting (a key, a
// frame): a message to the page itself, which neither the clamping of
// nested timers nor the engine's running of due timers back to back
// delays or joins. Returns the function that cancels it.

export function nextTask(run: () => void): () => void {
  const channel = new MessageChannel();
  let cancelled = false;
  channel.port1.onmessage = () => {
    channel.port1.close();
    if (!cancelled) run();
  };
  channel.port2.postMessage(null);
  return () => {
    cancelled = true;
    channel.port1.close();
  };
}

// Pieces of a text joined a slice of `sliceMs` at a time, each slice a task
// of its own (./next_task.ts), so making a text of megabytes never holds the
// page; `done` gets the whole text. Returns the function that cancels it.
export function joinInTasks(pieces: Iterator<string>, done: (text: string) => void, sliceMs = 4): () => void {
  const parts: string[] = [];
  let cancel = () => {};
  const slice = () => {
    const start = performance.now();
    for (let next = pieces.next(); ; next = pieces.next()) {
      if (next.done) {
        done(parts.join(''));
        return;
      }
      parts.push(next.value);
      if (performance.now() - start >= sliceMs) break;
    }
    cancel = nextTask(slice);
  };
  cancel = nextTask(slice);
  return () => cancel();
}
