export const IDLE_CHECK_MS = 15000;
const ACTIVITY_EVENTS = ["mousedown", "keydown", "touchstart", "scroll"];

// Calls onIdle once when no activity was seen for `minutes`; 0 watches
// nothing. Returns the stop function.
export function startIdleWatch(minutes: number, onIdle: () => void, now: () => number = Date.now): () => void {
  if (!(minutes > 0)) return () => {};
  let last = now();
  const seen = () => {
    last = now();
  };
  for (const e of ACTIVITY_EVENTS) window.addEventListener(e, seen, { capture: true, passive: true });
  const timer = setInterval(() => {
    if (now() - last >= minutes * 60000) {
      stop();
      onIdle();
    }
  }, IDLE_CHECK_MS);
  function stop() {
    clearInterval(timer);
    for (const e of ACTIVITY_EVENTS) window.removeEventListener(e, seen, { capture: true });
  }
  return stop;
}
