import { describe, expect, it } from "vitest";
import { serverMessageKey } from "./serverMessages";
import { t } from "./translate";

describe("server message codes", () => {
  const cases: [string, string][] = [
    ["", "toast.dataError"],
    ["dataError", "toast.dataError"],
    ["forbiddenOperation", "error.forbiddenOperation"],
    ["ISC: Lock Conflict on no wait transaction", "error.recordLocked"],
    ["context deadline exceeded", "error.requestTimeout"],
    ["missing authorization token", "auth.missingAuthorizationToken"],
    ["your session expired", "auth.sessionExpired"],
    ["setup.firstRunAlreadyComplete", "firstRun.alreadyComplete"],
    ["setup.deploymentRoleLocked", "setup.deploymentRoleLocked"],
    ["usernameExists", "error.usernameExists"],
    ["Cannot POST /api/v1/x", "toast.serverOutdated"],
    ["request failed (404)", "toast.serverOutdated"],
    ["neverHeardOfIt", "toast.dataError"],
  ];
  it.each(cases)("%j -> %s", (code, key) => expect(serverMessageKey(code)).toBe(key));

  it("looks a key up in the language, then Arabic, then shows the key", () => {
    expect(t("login.title", "en")).toBe("Sign in");
    expect(t("login.title", "ur")).toBe("تسجيل الدخول");
    expect(t("no.such.key", "en")).toBe("no.such.key");
  });
});
