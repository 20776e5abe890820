import { describe, expect, it, vi } from "vitest";
import { deviceId } from "../api/storage";
import { addFavorite, favoritesKey, FAVORITES_EVENT, loadFavorites, loadPinned, removeFavorite, savePinned, shownFavorites, tidyPinned } from "./favorites";
import { MENU_ENTRIES } from "./tree";

describe("favourites", () => {
  it("are kept per device and user", () => {
    expect(favoritesKey(4)).toBe(`qorvan.shellMenuFavorites.${deviceId()}::user:4`);
    expect(addFavorite(4, "item-list")).toBeNull();
    expect(loadFavorites(4)).toEqual(["item-list"]);
    expect(loadFavorites(5)).toEqual([]);
  });

  const refusals: { what: string; id: string; before: string[]; key: string }[] = [
    { what: "a second copy", id: "item-list", before: ["item-list"], key: "menuFavorites.duplicate" },
    { what: "the favourites screen itself", id: "menu-favorites", before: [], key: "menuFavorites.notAllowed" },
    { what: "an id outside the menu", id: "nope", before: [], key: "menuFavorites.notAllowed" },
    { what: "a thirteenth", id: "bank-list", before: MENU_ENTRIES.slice(1, 13).map((p) => p.entry.id), key: "menuFavorites.limit" },
  ];
  it.each(refusals)("refuse $what", ({ id, before, key }) => {
    localStorage.setItem(favoritesKey(1), JSON.stringify(before));
    expect(addFavorite(1, id)).toBe(key);
    expect(loadFavorites(1)).toEqual(before);
  });

  it("announce changes and leave hidden entries out when shown", () => {
    const seen = vi.fn();
    const target = new EventTarget();
    vi.stubGlobal("window", target);
    target.addEventListener(FAVORITES_EVENT, seen);
    addFavorite(2, "item-list");
    addFavorite(2, "user-list");
    removeFavorite(2, "item-list");
    vi.unstubAllGlobals();
    expect(seen).toHaveBeenCalledTimes(3);
    addFavorite(2, "bank-list");
    expect(shownFavorites(2, (id) => id !== "user-list")).toEqual(["bank-list"]);
  });

  it("keep at most 8 pinned shortcuts and drop unknown ids when the frame opens", () => {
    const key = `qorvan.dashboardPinnedShortcuts.${deviceId()}`;
    const ten = MENU_ENTRIES.slice(1, 11).map((p) => p.entry.id);
    localStorage.setItem(key, JSON.stringify(["gone-screen", ...ten]));
    expect(tidyPinned()).toEqual(ten.slice(0, 8));
    expect(JSON.parse(localStorage.getItem(key)!)).toEqual(ten.slice(0, 8));
    savePinned(ten);
    expect(loadPinned()).toHaveLength(8);
  });
});
