// Each user's favourite menu entries on this device, and the home screen's
// pinned shortcuts.
import { emitWindowEvent, perDevice, readJSON, writeKey } from "../api/storage";
import { ENTRY_BY_ID } from "./tree";

export const FAVORITES_KEY = "qorvan.shellMenuFavorites";
export const FAVORITES_EVENT = "qorvan:shell-menu-favorites";
export const FAVORITES_LIMIT = 12;
export const FAVORITES_SCREEN = "menu-favorites";
export const PINNED_KEY = "qorvan.dashboardPinnedShortcuts";
export const PINNED_LIMIT = 8;

export function favoritesKey(userId: number): string {
  return `${perDevice(FAVORITES_KEY)}::user:${userId}`;
}

const ids = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : []);

export function loadFavorites(userId: number): string[] {
  return ids(readJSON("local", favoritesKey(userId)));
}

function saveFavorites(userId: number, list: string[]): void {
  writeKey("local", favoritesKey(userId), JSON.stringify(list));
  emitWindowEvent(FAVORITES_EVENT, { userId });
}

export type FavoriteRefusal = "menuFavorites.limit" | "menuFavorites.duplicate" | "menuFavorites.notAllowed";

// Adds an entry; the refusal's key when it cannot be added.
export function addFavorite(userId: number, id: string): FavoriteRefusal | null {
  const list = loadFavorites(userId);
  if (id === FAVORITES_SCREEN || !ENTRY_BY_ID.has(id)) return "menuFavorites.notAllowed";
  if (list.includes(id)) return "menuFavorites.duplicate";
  if (list.length >= FAVORITES_LIMIT) return "menuFavorites.limit";
  saveFavorites(userId, [...list, id]);
  return null;
}

export function removeFavorite(userId: number, id: string): void {
  const list = loadFavorites(userId);
  if (list.includes(id))
    saveFavorites(
      userId,
      list.filter((x) => x !== id),
    );
}

// The list as shown: entries the session no longer sees are left out.
export function shownFavorites(userId: number, visible: (id: string) => boolean): string[] {
  return loadFavorites(userId).filter(visible);
}

export function loadPinned(): string[] {
  return ids(readJSON("local", perDevice(PINNED_KEY))).slice(0, PINNED_LIMIT);
}

export function savePinned(list: string[]): void {
  writeKey("local", perDevice(PINNED_KEY), JSON.stringify([...new Set(list)].slice(0, PINNED_LIMIT)));
}

// When the frame opens: ids that no longer exist go, at most 8 stay.
export function tidyPinned(): string[] {
  const raw = ids(readJSON("local", perDevice(PINNED_KEY)));
  const kept = [...new Set(raw.filter((id) => ENTRY_BY_ID.has(id)))].slice(0, PINNED_LIMIT);
  if (kept.length !== raw.length || kept.some((id, i) => raw[i] !== id)) writeKey("local", perDevice(PINNED_KEY), JSON.stringify(kept));
  return kept;
}
