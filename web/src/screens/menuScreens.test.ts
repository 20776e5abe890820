import { describe, expect, it } from "vitest";
import { FRAME_SCREENS, PENDING_AREAS, PENDING_ENTRIES } from "../../e2e/pendingScreens";
import { MENU_ENTRIES } from "../menu/tree";
import { ACTIVITIES, activityAllows } from "../menu/visibility";
import { screenEntry } from "./registry";

const ids = MENU_ENTRIES.map((p) => p.entry.id);
const opens = (id: string) => FRAME_SCREENS.includes(id) || screenEntry(id) !== null;

describe("every menu entry opens a page", () => {
  it("gives each entry of the tree a page, the pending ones aside", () => {
    expect(ids.filter((id) => !PENDING_ENTRIES.has(id) && !opens(id))).toEqual([]);
  });

  it("lists as pending only entries of the tree that still open nothing", () => {
    const all = Object.values(PENDING_AREAS).flat();
    expect(all.length).toBe(PENDING_ENTRIES.size);
    expect(all.filter((id) => !ids.includes(id))).toEqual([]);
    expect(all.filter(opens)).toEqual([]);
  });

  it("shows every entry in at least one activity", () => {
    expect(ids.filter((id) => !ACTIVITIES.some((a) => activityAllows(id, a)))).toEqual([]);
  });

  it("opens a -new entry on its list's page with the editor open", () => {
    for (const id of ids.filter((i) => i.endsWith("-new"))) {
      const found = screenEntry(id);
      expect(found?.startNew, id).toBe(true);
      expect(ids, id).toContain(found?.entry);
    }
    expect(screenEntry("role-new")).toMatchObject({ entry: "role-list", startNew: true });
    expect(screenEntry("about-version")).toMatchObject({ page: "AboutVersionPage", startNew: false });
  });
});
