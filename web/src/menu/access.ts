// The session's capabilities and role menu list: loaded once per session,
// joined while a load runs, again after a permissions-changed notice, and
// dropped at sign-out.
import { apiRequest, readBody } from "../api/request";
import { hasFullAccess, readSession } from "../api/session";
import { Access, RoleMenus } from "./visibility";

export const CAPABILITY_NAMES = [
  "canUsersManage",
  "canUsersView",
  "canPosSupervisor",
  "canFire",
  "canKds",
  "canService",
  "canSettle",
  "canPrint",
  "canReports",
  "canFloor",
  "canOpsSettings",
  "canDeliveryView",
  "canDeliveryAssign",
  "canDeliveryTransition",
  "canDispense",
  "canReceptionPay",
  "canReceptionDelete",
  "canReceptionCancel",
  "canReceptionExamOpen",
  "canDatabaseBackup",
  "canDatabaseRestore",
] as const;

export interface Capabilities {
  // False when the load failed: all flags false and no tokens.
  loaded: boolean;
  branchId: number;
  flags: Record<string, boolean>;
  tokens: string[];
  permissionEnforcement: { allowRoleNameBypass: boolean; strictTokenMatch: boolean; nameBypassUsed: number; wildcardOverreach: number };
}

const NO_CAPABILITIES = (): Capabilities => ({
  loaded: false,
  branchId: 0,
  flags: Object.fromEntries(CAPABILITY_NAMES.map((n) => [n, false])),
  tokens: [],
  permissionEnforcement: { allowRoleNameBypass: false, strictTokenMatch: false, nameBypassUsed: 0, wildcardOverreach: 0 },
});

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function capabilitiesFrom(body: Record<string, unknown> | null): Capabilities {
  const out = NO_CAPABILITIES();
  if (!body) return out;
  out.loaded = true;
  // The flags sit under "capabilities"; a flat reply is read too.
  const src = (body.capabilities && typeof body.capabilities === "object" ? body.capabilities : body) as Record<string, unknown>;
  for (const n of CAPABILITY_NAMES) out.flags[n] = src[n] === true;
  const branch = Math.trunc(Number(body.branchId));
  out.branchId = branch > 0 ? branch : 0;
  out.tokens = texts(body.tokens);
  const pe = (body.permissionEnforcement ?? {}) as Record<string, unknown>;
  out.permissionEnforcement = {
    allowRoleNameBypass: pe.allowRoleNameBypass === true,
    strictTokenMatch: pe.strictTokenMatch === true,
    nameBypassUsed: Number(pe.nameBypassUsed) || 0,
    wildcardOverreach: Number(pe.wildcardOverreach) || 0,
  };
  return out;
}

export function roleMenusFrom(body: Record<string, unknown> | null): RoleMenus {
  if (!body) return { roleId: null, unrestricted: true, menuIds: [] };
  const role = Math.trunc(Number(body.roleId));
  if (!(role > 0)) return { roleId: null, unrestricted: false, menuIds: [], noRole: true };
  return { roleId: role, unrestricted: body.unrestricted === true, menuIds: texts(body.menuIds) };
}

// One value loaded at most once at a time; a load that a sign-out
// overtook does not bring its answer back.
class Joined<T> {
  value: T | null = null;
  private running: Promise<T> | null = null;
  private generation = 0;
  constructor(
    private readonly path: string,
    private readonly read: (body: Record<string, unknown> | null) => T,
    private readonly failed: () => T,
  ) {}

  load(): Promise<T> {
    if (this.running) return this.running;
    const gen = this.generation;
    const run = fetchBody(this.path)
      .then(this.read, this.failed)
      .then((v) => {
        if (gen === this.generation) {
          this.value = v;
          changed();
        }
        return v;
      })
      .finally(() => {
        if (this.running === run) this.running = null;
      });
    this.running = run;
    return run;
  }

  drop(): void {
    this.generation++;
    this.value = null;
    this.running = null;
  }
}

const listeners = new Set<() => void>();
export function onAccessChanged(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}
const changed = () => [...listeners].forEach((l) => l());

async function fetchBody(path: string): Promise<Record<string, unknown> | null> {
  const res = await apiRequest(path);
  if (!res.ok) throw new Error(`${path} failed (${res.status})`);
  return readBody(res);
}

const capabilitiesState = new Joined("/v1/ops/capabilities", capabilitiesFrom, NO_CAPABILITIES);
const roleMenusState = new Joined<RoleMenus>("/v1/me/allowed-menus", roleMenusFrom, () => roleMenusFrom(null));

export const loadCapabilities = () => capabilitiesState.load();
export const loadRoleMenus = () => roleMenusState.load();

// Both loads; the ones already loaded are kept unless `again`.
export async function loadAccess(again = false): Promise<void> {
  await Promise.all([!again && capabilitiesState.value ? capabilitiesState.value : loadCapabilities(), !again && roleMenusState.value ? roleMenusState.value : loadRoleMenus()]);
}

export function dropAccess(): void {
  capabilitiesState.drop();
  roleMenusState.drop();
  changed();
}

export const loadedCapabilities = (): Capabilities | null => capabilitiesState.value;
export const loadedRoleMenus = (): RoleMenus | null => roleMenusState.value;

// The session's access as the visibility rule reads it. Tokens are the
// capability reply's and the profile's own (which may hold a prefix like
// "maintenance.*"); a failed capability load holds none.
export function currentAccess(): Access {
  const user = readSession()?.user;
  const caps = capabilitiesState.value;
  const roleMenus = roleMenusState.value;
  return {
    fullAccess: hasFullAccess(user),
    capabilities: caps ? caps.flags : null,
    tokens: caps ? (caps.loaded ? [...caps.tokens, ...(user?.permissionTokens ?? [])] : []) : null,
    roleMenus,
  };
}

// Whether the session may use an action that needs this capability: full
// access, or the flag of the loaded capability reply (none while loading or
// after a failed load). Screens leave out what the server would refuse.
export function capabilityHeld(name: (typeof CAPABILITY_NAMES)[number]): boolean {
  if (hasFullAccess(readSession()?.user)) return true;
  return capabilitiesState.value?.flags[name] === true;
}
