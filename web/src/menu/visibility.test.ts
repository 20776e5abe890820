import { describe, expect, it } from "vitest";
import { ar, en } from "../i18n/messages";
import manifest from "../shared/permissions/capability-manifest.json";
import { CAPABILITY_NAMES } from "./access";
import { allGroups, MENU_ENTRIES, MENU_TREE } from "./tree";
import { Access, activityAllows, entryVisible, normalizeActivity, tokenMatches, visibleTree } from "./visibility";

const allCaps = Object.fromEntries(CAPABILITY_NAMES.map((n) => [n, true]));
const noCaps = Object.fromEntries(CAPABILITY_NAMES.map((n) => [n, false]));
const access = (a: Partial<Access>): Access => ({ fullAccess: false, capabilities: noCaps, tokens: [], roleMenus: { roleId: null, unrestricted: true, menuIds: [] }, ...a });
const restricted = (menuIds: string[]) => ({ roleId: 7, unrestricted: false, menuIds });

describe("the menu tree", () => {
  it("holds every leaf of the capability manifest once, with home, system-settings and translations", () => {
    const ids = MENU_ENTRIES.map((p) => p.entry.id);
    expect(new Set(ids).size).toBe(ids.length);
    const leaves = manifest.menuLeaves.map((l) => l.menuId);
    expect(leaves).toHaveLength(205);
    expect(leaves.filter((id) => !ids.includes(id))).toEqual([]);
    expect(ids.filter((id) => !leaves.includes(id)).sort()).toEqual(["home", "reception-exam", "system-settings", "translations"]);
  });

  it("starts with home and the eleven groups in order", () => {
    expect(MENU_TREE.map((n) => n.id)).toEqual(["home", "sales", "purchases", "inventory", "accounting", "hr", "services", "maintenance-workshop", "facilities", "reports", "organization", "system"]);
  });

  it("labels every group and entry in Arabic and English, with the designed keys", () => {
    expect(MENU_TREE[1].labelKey).toBe("menu.group.sales");
    expect(MENU_ENTRIES.find((p) => p.entry.id === "sales-invoice-list")?.entry.labelKey).toBe("menu.salesInvoiceList");
    const keys = [...allGroups().map((g) => g.labelKey), ...MENU_ENTRIES.map((p) => p.entry.labelKey)];
    expect(keys.filter((k) => !ar[k] || !en[k])).toEqual([]);
    expect([...allGroups(), ...MENU_ENTRIES.map((p) => p.entry)].filter((n) => !n.icon)).toEqual([]);
  });
});

describe("visibility", () => {
  const cases: { what: string; id: string; activity: string; access: Partial<Access>; visible: boolean }[] = [
    { what: "full access sees a hospital entry", id: "surgical-cases", activity: "hospital", access: { fullAccess: true }, visible: true },
    { what: "full access still follows the activity", id: "surgical-cases", activity: "sales", access: { fullAccess: true }, visible: false },
    { what: "maintenance.* sees the tickets under salesMaintenance", id: "maintenance-ticket-list", activity: "salesMaintenance", access: { tokens: ["maintenance.*"] }, visible: true },
    { what: "maintenance.* does not see them under sales", id: "maintenance-ticket-list", activity: "sales", access: { tokens: ["maintenance.*"] }, visible: false },
    { what: "the tickets need a token", id: "maintenance-ticket-list", activity: "salesMaintenance", access: { tokens: ["maintenance.request.create"] }, visible: false },
    { what: "a restricted list without the invoices hides them", id: "sales-invoice-list", activity: "sales", access: { capabilities: allCaps, tokens: ["*"], roleMenus: restricted(["customer-list"]) }, visible: false },
    { what: "a restricted list keeps about-version", id: "about-version", activity: "sales", access: { roleMenus: restricted([]) }, visible: true },
    { what: "a restricted list keeps home", id: "home", activity: "sales", access: { roleMenus: restricted([]) }, visible: true },
    { what: "a restricted list keeps system-settings", id: "system-settings", activity: "sales", access: { roleMenus: restricted([]) }, visible: true },
    { what: "a restricted list shows what it names", id: "customer-list", activity: "sales", access: { roleMenus: restricted(["customer-list"]) }, visible: true },
    { what: "print-queue needs canPrint", id: "print-queue", activity: "restaurant", access: {}, visible: false },
    { what: "print-queue shows with canPrint", id: "print-queue", activity: "restaurant", access: { capabilities: { ...noCaps, canPrint: true } }, visible: true },
    { what: "permissions-hub shows with canUsersManage alone", id: "permissions-hub", activity: "sales", access: { capabilities: { ...noCaps, canUsersManage: true } }, visible: true },
    { what: "permissions-hub hides without either capability", id: "permissions-hub", activity: "sales", access: {}, visible: false },
    { what: "the permission matrix needs canUsersManage, not canOpsSettings", id: "permission-matrix", activity: "sales", access: { capabilities: { ...noCaps, canOpsSettings: true, canUsersView: true } }, visible: false },
    { what: "the role links show with canUsersManage", id: "user-role-permission-link", activity: "sales", access: { capabilities: { ...noCaps, canUsersManage: true } }, visible: true },
    { what: "hospital.* shows admissions under hospital", id: "admissions", activity: "hospital", access: { tokens: ["hospital.*"] }, visible: true },
    { what: "hospital.* does not show admissions under clinics", id: "admissions", activity: "clinics", access: { tokens: ["hospital.*"] }, visible: false },
    { what: "medical counts as clinics", id: "reception", activity: "medical", access: {}, visible: true },
    { what: "retail counts as sales", id: "reception", activity: "retail", access: {}, visible: false },
    { what: "an unknown activity counts as sales", id: "dining-table-list", activity: "bakery", access: { capabilities: allCaps }, visible: false },
    { what: "service-department-list stays under sales", id: "service-department-list", activity: "sales", access: {}, visible: true },
    { what: "a services screen needs clinics or hospital", id: "service-list", activity: "pharmacy", access: {}, visible: false },
    { what: "a services screen shows under clinics", id: "service-list", activity: "clinics", access: {}, visible: true },
    { what: "hospital allows what pharmacy allows", id: "pharmacy-orders", activity: "hospital", access: { tokens: ["pharmacy.*"] }, visible: true },
    { what: "drug masters are not for sales", id: "drug-doses", activity: "sales", access: {}, visible: false },
    { what: "a failed capability load hides user-list", id: "user-list", activity: "sales", access: { capabilities: noCaps, tokens: [] }, visible: false },
    { what: "a capability load still running skips its check", id: "user-list", activity: "sales", access: { capabilities: null, tokens: null }, visible: true },
    { what: "a failed role-list load restricts nothing", id: "sales-invoice-list", activity: "sales", access: { roleMenus: { roleId: null, unrestricted: true, menuIds: [] } }, visible: true },
    { what: "a user without a role does not see an entry a role would open", id: "sales-invoice-list", activity: "sales", access: { roleMenus: { roleId: null, unrestricted: false, menuIds: [], noRole: true } }, visible: false },
    {
      what: "a user without a role sees what its tokens open",
      id: "maintenance-ticket-list",
      activity: "salesMaintenance",
      access: { tokens: ["maintenance.*"], roleMenus: { roleId: null, unrestricted: false, menuIds: [], noRole: true } },
      visible: true,
    },
    { what: "a user without a role keeps home", id: "home", activity: "sales", access: { roleMenus: { roleId: null, unrestricted: false, menuIds: [], noRole: true } }, visible: true },
    { what: "restaurant hides the workshop", id: "maintenance-request-list", activity: "restaurant", access: { fullAccess: true }, visible: false },
  ];
  it.each(cases)("$what", ({ id, activity, access: a, visible }) => {
    expect(entryVisible(id, access(a), activity)).toBe(visible);
  });

  it("drops groups without a visible entry", () => {
    const tree = visibleTree(access({ roleMenus: restricted(["customer-list"]) }), "sales");
    const sales = tree.find((n) => n.id === "sales");
    expect(sales?.kind === "group" && sales.children.map((c) => c.id)).toEqual(["sales-customers"]);
    // The departments and shifts stay open in any activity, not outside a restricted list.
    expect(tree.map((n) => n.id)).toEqual(["home", "sales", "system"]);
  });

  it("reads the activity names", () => {
    expect(["all", "retail", "", "x", "medical", "hospital"].map(normalizeActivity)).toEqual(["sales", "sales", "sales", "sales", "clinics", "hospital"]);
    expect(activityAllows("work-shift-new", "restaurant")).toBe(true);
  });

  const tokens: [string, string, boolean][] = [
    ["sales.view", "sales.view", true],
    ["*", "hospital.or", true],
    ["hospital.*", "hospital.lab.approve", true],
    ["clinic.*", "clinic.doctor", true],
    ["clinic.*", "hospital.admit", false],
    ["sales.*", "sales.view", false],
    ["hospital.admit", "hospital.admit.x", false],
  ];
  it.each(tokens)("token %s for %s: %s", (held, required, ok) => expect(tokenMatches(held, required)).toBe(ok));
});
