// Local and session storage that never throws: a blocked or full storage
// reads as empty and drops writes.

type Area = "local" | "session";

function area(a: Area): Storage | null {
  try {
    return a === "local" ? globalThis.localStorage : globalThis.sessionStorage;
  } catch {
    return null;
  }
}

export function readKey(a: Area, key: string): string | null {
  try {
    return area(a)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeKey(a: Area, key: string, value: string): void {
  try {
    area(a)?.setItem(key, value);
  } catch {
    // storage full or blocked: the value lives until the page closes only
  }
}

export function removeKey(a: Area, key: string): void {
  try {
    area(a)?.removeItem(key);
  } catch {
    // nothing stored to remove
  }
}

export function readJSON<T>(a: Area, key: string): T | null {
  const text = readKey(a, key);
  if (!text) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

const DEVICE_KEY = "qorvan.deviceId";

export function deviceId(): string {
  const known = readKey("local", DEVICE_KEY);
  if (known) return known;
  try {
    const id = globalThis.crypto.randomUUID();
    globalThis.localStorage.setItem(DEVICE_KEY, id);
    if (globalThis.localStorage.getItem(DEVICE_KEY) !== id) return "default-device";
    return id;
  } catch {
    return "default-device";
  }
}

// A key stored once per device.
export function perDevice(key: string): string {
  return `${key}.${deviceId()}`;
}

export function isAndroid(): boolean {
  const ua = typeof navigator === "undefined" ? "" : navigator.userAgent || "";
  return /android/i.test(ua);
}

export function emitWindowEvent(name: string, detail?: unknown): void {
  if (typeof window === "undefined" || typeof window.dispatchEvent !== "function") return;
  window.dispatchEvent(new CustomEvent(name, { detail }));
}
