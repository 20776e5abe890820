import { afterEach, describe, expect, it, vi } from "vitest";
import { startIdleWatch } from "./idle";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

// A window that only keeps its listeners, so the test can act as the user.
function fakeWindow() {
  const listeners = new Map<string, Set<() => void>>();
  vi.stubGlobal("window", {
    addEventListener: (e: string, l: () => void) => listeners.set(e, (listeners.get(e) ?? new Set()).add(l)),
    removeEventListener: (e: string, l: () => void) => listeners.get(e)?.delete(l),
  });
  return {
    act: (e: string) => listeners.get(e)?.forEach((l) => l()),
    count: () => [...listeners.values()].reduce((n, s) => n + s.size, 0),
  };
}

describe("idle sign-out", () => {
  it("signs out at the first 15 s check after the idle minutes pass without activity", () => {
    vi.useFakeTimers();
    const w = fakeWindow();
    let idle = 0;
    startIdleWatch(1, () => idle++);
    vi.advanceTimersByTime(45000);
    w.act("keydown");
    vi.advanceTimersByTime(45000);
    expect(idle).toBe(0);
    w.act("scroll");
    vi.advanceTimersByTime(60000);
    expect(idle).toBe(1);
    expect(w.count()).toBe(0);
    vi.advanceTimersByTime(600000);
    expect(idle).toBe(1);
  });

  it("watches nothing when the setting is 0", () => {
    vi.useFakeTimers();
    const w = fakeWindow();
    let idle = 0;
    startIdleWatch(0, () => idle++);
    vi.advanceTimersByTime(3600000);
    expect(idle).toBe(0);
    expect(w.count()).toBe(0);
  });
});
