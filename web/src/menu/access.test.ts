import { afterEach, describe, expect, it, vi } from "vitest";
import { saveSession } from "../api/session";
import { Call, installFetch, json } from "../../test/fetch";
import { currentAccess, dropAccess, loadAccess, loadCapabilities, loadedCapabilities, loadedRoleMenus, loadRoleMenus } from "./access";
import { entryVisible } from "./visibility";

afterEach(() => {
  vi.unstubAllGlobals();
  dropAccess();
});

function clerk(permissionTokens: string[] = []) {
  saveSession({
    token: "t",
    expiresInSeconds: 0,
    user: { id: 3, username: "clerk", fullName: "clerk", role: "Clerks", roleId: 2, permission: "", permissionId: null, branch: "", branchId: null, department: "", departmentId: null, employeeId: null, fullAccess: false, permissionTokens },
  });
}

const paths = (calls: Call[]) => calls.map((c) => new URL(c.url).pathname);

describe("capabilities and role menus", () => {
  it("join loads asked at once: one GET each", async () => {
    clerk();
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const calls = installFetch(async (c) => {
      await gate;
      return c.url.endsWith("/v1/ops/capabilities")
        ? json(200, { status: "ok", branchId: 2, capabilities: { canPrint: true, canUsersView: "yes" }, tokens: ["ops.print"] })
        : json(200, { status: "ok", roleId: 2, unrestricted: false, menuIds: ["item-list"] });
    });
    const all = Promise.all([loadAccess(), loadAccess(true), loadCapabilities(), loadRoleMenus()]);
    release();
    await all;
    expect(paths(calls).sort()).toEqual(["/api/v1/me/allowed-menus", "/api/v1/ops/capabilities"]);
    expect(loadedCapabilities()).toMatchObject({ loaded: true, branchId: 2, tokens: ["ops.print"] });
    expect(loadedCapabilities()?.flags).toMatchObject({ canPrint: true, canUsersView: false });
    expect(loadedRoleMenus()).toEqual({ roleId: 2, unrestricted: false, menuIds: ["item-list"] });
    await loadAccess();
    expect(calls).toHaveLength(2);
    await loadAccess(true);
    expect(calls).toHaveLength(4);
  });

  it("count a failed capability load as nothing and a failed role list as unrestricted", async () => {
    clerk(["maintenance.*"]);
    installFetch(() => json(500, { status: "error", message: "dataError" }));
    await loadAccess();
    const a = currentAccess();
    expect(a.tokens).toEqual([]);
    expect(a.roleMenus).toEqual({ roleId: null, unrestricted: true, menuIds: [] });
    expect(entryVisible("user-list", a, "sales")).toBe(false);
    expect(entryVisible("sales-invoice-list", a, "sales")).toBe(true);
  });

  it("add the profile's own tokens to a loaded reply", async () => {
    clerk(["maintenance.*"]);
    installFetch((c) => (c.url.endsWith("/v1/ops/capabilities") ? json(200, { status: "ok", capabilities: {}, tokens: [] }) : json(200, { status: "ok", roleId: null, unrestricted: true, menuIds: [] })));
    await loadAccess();
    expect(entryVisible("maintenance-ticket-list", currentAccess(), "salesMaintenance")).toBe(true);
  });

  it("drop both at sign-out, also a load still running", async () => {
    clerk();
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    installFetch(async () => {
      await gate;
      return json(200, { status: "ok", capabilities: { canPrint: true }, tokens: [], unrestricted: true, menuIds: [] });
    });
    const running = loadAccess();
    dropAccess();
    release();
    await running;
    expect(loadedCapabilities()).toBeNull();
    expect(loadedRoleMenus()).toBeNull();
    expect(currentAccess()).toMatchObject({ capabilities: null, tokens: null, roleMenus: null });
  });
});
