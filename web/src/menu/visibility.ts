// Which menu entries a session sees: its capabilities, tokens and role menu
// list (all from the server), and the installation's business activity.
// A display rule only: the server decides every request.
import manifest from "../shared/permissions/capability-manifest.json";
import { ENTRY_BY_ID, MENU_ENTRIES, MENU_TREE, MenuNode } from "./tree";

export const ACTIVITIES = ["sales", "salesMaintenance", "restaurant", "pharmacy", "clinics", "hospital"] as const;
export type Activity = (typeof ACTIVITIES)[number];

// "all", "retail" and anything unknown count as "sales", "medical" as "clinics".
export function normalizeActivity(raw: unknown): Activity {
  const a = typeof raw === "string" ? raw.trim() : "";
  if (a === "medical") return "clinics";
  return (ACTIVITIES as readonly string[]).includes(a) ? (a as Activity) : "sales";
}

interface GateRow {
  menuId: string;
  gate?: "roleMenu" | "always";
  opsCapability?: string;
  opsCapabilitiesAny?: string[];
  tokens?: string[];
}

export const GATE_TABLE: Map<string, GateRow> = new Map((manifest.menuLeaves as GateRow[]).map((r) => [r.menuId, r]));

// Always part of a restricted role list.
const ROLE_LIST_EXTRAS = ["home", "system-settings", "translations", "menu-favorites"];
const ALWAYS_GATED = [...GATE_TABLE.values()].filter((r) => r.gate === "always").map((r) => r.menuId);

export const ALWAYS_OPEN = new Set(["home", "system-settings", "translations", "menu-favorites", "service-department-list", "service-department-new", "work-shift-list", "work-shift-new"]);

const HIDDEN_GROUPS: Record<Activity, string[]> = {
  sales: ["services", "facilities", "operations-fnb", "services-departments", "reports-facilities", "reports-restaurant", "maintenance-workshop"],
  salesMaintenance: [
    "services",
    "facilities",
    "operations-fnb",
    "services-departments",
    "reports-facilities",
    "reports-restaurant",
    "services-patients",
    "services-reception",
    "services-exam-setup",
    "services-diagnostics",
    "services-hospital",
  ],
  restaurant: ["services", "facilities", "services-departments", "reports-facilities", "maintenance-workshop"],
  pharmacy: ["services", "facilities", "operations-fnb", "services-departments", "reports-facilities", "reports-restaurant", "maintenance-workshop"],
  clinics: ["operations-fnb", "reports-restaurant", "facilities", "reports-facilities", "maintenance-workshop"],
  hospital: ["operations-fnb", "reports-restaurant", "maintenance-workshop"],
};
const HIDDEN: Record<Activity, Set<string>> = Object.fromEntries(ACTIVITIES.map((a) => [a, new Set(HIDDEN_GROUPS[a])])) as Record<Activity, Set<string>>;

// Entries tied to activities whatever their group.
const TIED: Map<string, Activity[]> = (() => {
  const m = new Map<string, Activity[]>();
  const tie = (ids: string[], acts: Activity[]) => ids.forEach((id) => m.set(id, acts));
  for (const p of MENU_ENTRIES) if (p.groups[0] === "maintenance-workshop") m.set(p.entry.id, ["salesMaintenance"]);
  tie(["drug-ingredients", "drug-admin-routes", "drug-dosage-forms", "drug-doses"], ["pharmacy", "clinics", "hospital"]);
  tie(["diagnoses", "exam-note-templates", "body-parts"], ["clinics", "hospital"]);
  tie(["reception", "reception-exam", "medical-operation-list"], ["clinics", "hospital"]);
  tie(["pharmacy-orders"], ["pharmacy", "clinics", "hospital"]);
  tie(["warehouse-transfer-requests"], ["salesMaintenance"]);
  tie(["dining-floor-board", "dining-floor", "dining-floor-list"], ["restaurant"]);
  tie(["admissions", "lab-orders", "radiology-orders", "er-visits", "mar", "surgical-cases", "room-occupancy-board", "hospital-advanced"], ["hospital"]);
  return m;
})();

const KEPT_DEPARTMENTS = new Set(["service-department-list", "service-department-new"]);
const KEPT_DEPARTMENT_ACTIVITIES = new Set<Activity>(["sales", "salesMaintenance", "restaurant", "pharmacy"]);

function groupsOf(id: string): string[] {
  const known = ENTRY_BY_ID.get(id)?.groups;
  if (known) return known;
  // A "-new" entry sits where its list entry sits.
  const base = id.endsWith("-new") ? (ENTRY_BY_ID.get(id.replace(/-new$/, "-list")) ?? ENTRY_BY_ID.get(id.replace(/-new$/, ""))) : undefined;
  return base?.groups ?? [];
}

export function activityAllows(id: string, rawActivity: unknown): boolean {
  const activity = normalizeActivity(rawActivity);
  if (ALWAYS_OPEN.has(id)) return true;
  if (KEPT_DEPARTMENTS.has(id) && KEPT_DEPARTMENT_ACTIVITIES.has(activity)) return true;
  const tied = TIED.get(id);
  if (tied) return tied.includes(activity) || (activity === "hospital" && tied.includes("pharmacy"));
  const groups = groupsOf(id);
  if (groups.some((g) => HIDDEN[activity].has(g))) return false;
  const clinical = groups.includes("services") || groups.includes("services-departments");
  return !clinical || activity === "clinics" || activity === "hospital";
}

const PREFIX_TOKENS = ["hospital.*", "clinic.*", "pharmacy.*", "maintenance.*"];

export function tokenMatches(held: string, required: string): boolean {
  const h = held.trim();
  if (h === required || h === "*") return true;
  return PREFIX_TOKENS.includes(h) && required.startsWith(h.slice(0, -1));
}

export interface RoleMenus {
  roleId: number | null;
  unrestricted: boolean;
  menuIds: string[];
  // The server answered that the user has no role: only the entries its
  // own tokens or capabilities open are allowed (a failed load is not this).
  noRole?: boolean;
}

// What the session brings; null parts are still loading and not checked.
export interface Access {
  fullAccess: boolean;
  capabilities: Record<string, boolean> | null;
  tokens: string[] | null;
  roleMenus: RoleMenus | null;
}

function roleListHas(menus: RoleMenus, id: string): boolean {
  if (menus.noRole) {
    const row = GATE_TABLE.get(id);
    return ROLE_LIST_EXTRAS.includes(id) || !!(row?.tokens?.length || row?.opsCapability || row?.opsCapabilitiesAny?.length);
  }
  return menus.unrestricted || menus.menuIds.includes(id) || ROLE_LIST_EXTRAS.includes(id) || ALWAYS_GATED.includes(id);
}

export function permissionAllows(id: string, access: Access): boolean {
  if (access.fullAccess) return true;
  const row = GATE_TABLE.get(id);
  if (row && access.capabilities) {
    const caps = access.capabilities;
    if (row.opsCapability && caps[row.opsCapability] !== true) return false;
    if (row.opsCapabilitiesAny?.length && !row.opsCapabilitiesAny.some((c) => caps[c] === true)) return false;
  }
  if (row?.tokens?.length && access.tokens) {
    const held = access.tokens;
    if (!row.tokens.some((req) => held.some((h) => tokenMatches(h, req)))) return false;
  }
  if (access.roleMenus && !roleListHas(access.roleMenus, id)) return false;
  return true;
}

export function entryVisible(id: string, access: Access, activity: unknown): boolean {
  return permissionAllows(id, access) && activityAllows(id, activity);
}

// The tree as shown: hidden entries left out, groups without a visible
// entry gone.
export function visibleTree(access: Access, activity: unknown, nodes: MenuNode[] = MENU_TREE): MenuNode[] {
  const out: MenuNode[] = [];
  for (const n of nodes) {
    if (n.kind === "entry") {
      if (entryVisible(n.id, access, activity)) out.push(n);
    } else {
      const children = visibleTree(access, activity, n.children);
      if (children.some((c) => c.kind === "entry" || c.children.length > 0)) out.push({ ...n, children });
    }
  }
  return out;
}

export function visibleEntryIds(access: Access, activity: unknown): Set<string> {
  return new Set(MENU_ENTRIES.filter((p) => entryVisible(p.entry.id, access, activity)).map((p) => p.entry.id));
}
