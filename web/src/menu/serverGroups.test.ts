import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { MENU_ENTRIES } from "./tree";

// The server checks each request against the entries the menu shows, with
// its own copy of the groups that an activity hides: it must follow the tree.
const HIDABLE = new Set([
  "services",
  "facilities",
  "operations-fnb",
  "services-departments",
  "reports-facilities",
  "reports-restaurant",
  "maintenance-workshop",
  "services-patients",
  "services-reception",
  "services-exam-setup",
  "services-diagnostics",
  "services-hospital",
]);

function serverTable(): Map<string, string> {
  const src = readFileSync(new URL("../../../src/auth/menu_scope.cpp", import.meta.url), "utf8");
  const body = src.slice(src.indexOf("hidableGroupEntries()"), src.indexOf("kTreeOnlyEntries"));
  const out = new Map<string, string>();
  for (const m of body.matchAll(/\{"([a-z,-]+)",\s*\{([^}]*)\}\}/g)) {
    for (const id of m[2].matchAll(/"([a-z0-9-]+)"/g)) out.set(id[1], m[1]);
  }
  return out;
}

describe("the server's copy of the hidable groups", () => {
  it("lists every entry under a hidable group with those groups, outermost first", () => {
    const tree = new Map<string, string>();
    for (const p of MENU_ENTRIES) {
      const groups = p.groups.filter((g) => HIDABLE.has(g));
      if (groups.length) tree.set(p.entry.id, groups.join(","));
    }
    expect(Object.fromEntries(serverTable())).toEqual(Object.fromEntries(tree));
  });
});
