import { describe, expect, it } from "vitest";
import { nodePaths, parentChoices, TreeNode } from "../masterTreePages";
import { matrixOf, parseTokens } from "./permissionPages";
import { screenEntry } from "../registry";

// a ─ b ─ c, d alone; e and f point at each other.
const nodes: TreeNode[] = [
  { id: 1, txt: "a", parentId: null },
  { id: 2, txt: "b", parentId: 1 },
  { id: 3, txt: "c", parentId: 2 },
  { id: 4, txt: "d", parentId: null },
  { id: 5, txt: "e", parentId: 6 },
  { id: 6, txt: "f", parentId: 5 },
];

describe("typed tree choices", () => {
  it("joins names from the top, and a cycle ends the walk", () => {
    const p = nodePaths(nodes);
    expect([p.get(3), p.get(4), p.get(5)]).toEqual(["a - b - c", "d", "f - e"]);
  });

  it.each<[string, number | null, number[]]>([
    ["a new node may go anywhere", null, [1, 2, 3, 4, 5, 6]],
    ["a node never under itself or below it", 1, [4, 5, 6]],
    ["a leaf under everything else", 3, [1, 2, 4, 5, 6]],
    ["a node of a cycle not under the rest of it", 5, [1, 2, 3, 4]],
  ])("%s", (_, own, want) => {
    expect(parentChoices(nodes, own).map((n) => n.id)).toEqual(want);
  });
});

describe("permission profiles", () => {
  it("reads typed tokens at commas, semicolons and lines, once each", () => {
    expect(parseTokens(" sales.invoice.create,\n\nsales.invoice.view; sales.invoice.create ")).toEqual(["sales.invoice.create", "sales.invoice.view"]);
  });

  it("puts full access first and marks what each profile holds", () => {
    const m = matrixOf([
      { id: 1, txt: "Sellers", permissionTokens: ["sales.view", "pos.open"] },
      { id: 2, txt: "All", permissionTokens: ["*"], fullAccess: true },
      { id: 3, txt: "Empty" },
    ]);
    expect(m.tokens).toEqual(["*", "pos.open", "sales.view"]);
    expect(m.rows.map((r) => [r.txt, [...r.held].sort()])).toEqual([
      ["Sellers", ["pos.open", "sales.view"]],
      ["All", ["*"]],
      ["Empty", []],
    ]);
  });
});

it("opens the tree, country and permission entries on their own pages", () => {
  const pages = ["vendor-groups", "department-types", "countries", "permissions-hub", "permission-matrix", "permission-operations", "user-role-permission-link"].map((e) => screenEntry(e)?.page);
  expect(pages).toEqual(["TypedTreeMasterPage", "TypedTreeMasterPage", "TxtValueMasterPage", "PermissionsHubPage", "PermissionMatrixPage", "PermissionOperationsPage", "RolePermissionLinkPage"]);
});
