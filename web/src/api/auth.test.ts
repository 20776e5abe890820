import { afterEach, describe, expect, it, vi } from "vitest";
import { onPermissionsChanged, setUnauthorizedHandler, signIn, signOut } from "./auth";
import { apiRequest } from "./request";
import { readSession, saveSession, storedEpoch, storeEpoch } from "./session";
import { defaultSettings, saveSettings } from "./settings";
import { deviceId } from "./storage";
import { Call, installFetch, json } from "../../test/fetch";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  setUnauthorizedHandler(null);
});

const admin = { id: 1, username: "admin", fullName: "", fullAccess: true };

function signedIn() {
  saveSession({ token: "t1", expiresInSeconds: 0, user: { ...admin, fullName: "admin", role: "", roleId: null, permission: "", permissionId: null, branch: "", branchId: null, department: "", departmentId: null, employeeId: null } });
}

function readySettings() {
  saveSettings({ ...defaultSettings(false), systemFolder: "/srv/q" });
}

describe("sign-in", () => {
  it("stores the idle minutes as expiry when the reply has none", async () => {
    readySettings();
    localStorage.setItem(`qorvan.systemSettings.${deviceId()}`, JSON.stringify({ sessionIdleMinutes: 20 }));
    const calls = installFetch(() => json(200, { status: "ok", token: "abc", user: { ...admin, fullAccess: "true" } }));
    const r = await signIn(" admin ", " pw ");
    expect(r.success).toBe(true);
    expect(r.session?.expiresInSeconds).toBe(1200);
    expect(r.session?.user.fullAccess).toBe(false);
    expect(r.session?.user.fullName).toBe("admin");
    expect(JSON.parse(calls[0].body)).toEqual({
      username: "admin",
      password: " pw ",
      connection: { connectionType: "embedded", server: "127.0.0.1", database: "/srv/q/data/QORVANDB.FDB", filesDatabase: "/srv/q/data/QORVANDBFILES.FDB" },
      sessionIdleMinutes: 20,
      clientPlatform: "desktop",
    });
  });

  const failures: { what: string; res: () => Response; key: string }[] = [
    { what: "a wrong password", res: () => json(401, { status: "error", message: "invalid username or password" }), key: "اسم المستخدم أو كلمة المرور غير صحيحة" },
    { what: "an inactive user", res: () => json(401, { status: "error", message: "userInactive" }), key: "هذا المستخدم موقوف" },
    { what: "an old server", res: () => json(200, { status: "ok" }), key: "backend/bin/Qorvan Server.exe" },
    { what: "an unknown code", res: () => json(400, { status: "error", message: "somethingNew" }), key: "حدث خطأ في البيانات" },
  ];
  it.each(failures)("shows $what", async ({ res, key }) => {
    readySettings();
    installFetch(() => res());
    const r = await signIn("admin", "pw");
    expect(r.success).toBe(false);
    expect(r.message).toContain(key);
  });

  it("refuses blank credentials without a request", async () => {
    const calls = installFetch(() => json(200, {}));
    expect((await signIn(" ", "x")).error).toBe("auth.requiredCredentials");
    expect(calls.length).toBe(0);
  });
});

describe("permission epoch", () => {
  it("refreshes the profile once, 2 s after the last of a burst of new epochs", async () => {
    vi.useFakeTimers();
    signedIn();
    storeEpoch("b00t.1");
    const me: Call[] = [];
    installFetch((c) => {
      if (c.url.endsWith("/v1/auth/me")) {
        me.push(c);
        return json(200, { status: "ok", user: admin }, { "X-Permissions-Epoch": "b00t.3" });
      }
      return json(200, { status: "ok" }, { "X-Permissions-Epoch": c.url.endsWith("/a") ? "b00t.2" : "b00t.3" });
    });
    let notices = 0;
    const stop = onPermissionsChanged(() => notices++);
    await apiRequest("/v1/a");
    await vi.advanceTimersByTimeAsync(1500);
    await apiRequest("/v1/b");
    await vi.advanceTimersByTimeAsync(1500);
    await apiRequest("/v1/c");
    await vi.advanceTimersByTimeAsync(1999);
    expect(me.length).toBe(0);
    await vi.advanceTimersByTimeAsync(10);
    expect(me.length).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(me.length).toBe(1);
    expect(storedEpoch()).toBe("b00t.3");
    expect(notices).toBe(1);
    stop();
  });
});

describe("unauthorized and sign-out", () => {
  it("hands the caller its 401 and runs the unauthorized handler once", async () => {
    signedIn();
    installFetch(() => json(401, { status: "error", message: "invalid session" }));
    let ran = 0;
    setUnauthorizedHandler(() => ran++);
    const res = await apiRequest("/v1/items");
    expect(res.status).toBe(401);
    expect(ran).toBe(1);
  });

  it("clears the session and posts the logout with the old token", async () => {
    signedIn();
    sessionStorage.setItem("qorvan.screenLocked", "1");
    sessionStorage.setItem("qorvan.auth.session.connection", "k");
    const calls = installFetch(() => json(200, { status: "ok" }));
    await signOut();
    expect(readSession()).toBeNull();
    expect(sessionStorage.getItem("qorvan.screenLocked")).toBeNull();
    expect(sessionStorage.getItem("qorvan.auth.session.connection")).toBeNull();
    expect(calls.map((c) => [c.method, c.url.replace(/^.*\/api/, ""), c.headers.get("Authorization")])).toEqual([["POST", "/v1/auth/logout", "Bearer t1"]]);
  });
});
