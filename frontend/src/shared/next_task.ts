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
