import { afterEach, describe, expect, it, vi } from "vitest";
import { createEmptyRequest, probeRequest, saveDeploymentRole } from "./logic";
import { defaultSettings } from "../api/settings";
import { installFetch, json, networkFailure } from "../../test/fetch";

afterEach(() => vi.unstubAllGlobals());

describe("folder probe and creation requests", () => {
  const cases: [string, { folder: string; installRoot: boolean }][] = [
    ["C:\\Data", { folder: "C:\\Data", installRoot: false }],
    ["C:\\Data\\", { folder: "C:\\Data", installRoot: false }],
    ["C:\\Install", { folder: "C:\\Install", installRoot: true }],
    ["/srv/qorvan/data/", { folder: "/srv/qorvan/data", installRoot: false }],
  ];
  it.each(cases)("probing %j", (chosen, want) => expect(probeRequest(chosen)).toEqual(want));

  it("creates with sysdba on the settings' server or on the loopback address", () => {
    expect(createEmptyRequest("C:\\Q", { ...defaultSettings(false), server: "" })).toEqual({ folder: "C:\\Q", user: "sysdba", server: "127.0.0.1/3050" });
    expect(createEmptyRequest("C:\\Q", { ...defaultSettings(false), server: "10.0.0.5" }).server).toBe("10.0.0.5/3050");
  });
});

describe("device role", () => {
  it("sends the role to the loopback address whatever the server", async () => {
    localStorage.clear();
    const calls = installFetch(() => json(200, { status: "ok", data: { deploymentRole: "main", apiPort: 8080 } }));
    vi.stubGlobal("window", { dispatchEvent: () => true });
    await saveDeploymentRole("main");
    expect(calls[0].url).toBe("http://127.0.0.1:8080/api/v1/setup/deployment-role");
    expect(JSON.parse(calls[0].body)).toEqual({ deploymentRole: "main" });
  });

  const failures: [string, () => Response, string][] = [
    ["locked", () => json(403, { status: "error", message: "setup.deploymentRoleLocked" }), "setup.deploymentRoleLocked"],
    ["silent", () => networkFailure(), "setup.deviceRoleLocalApiUnavailable"],
    ["without a message", () => json(500, {}), "setup.deviceRoleSaveFailed"],
  ];
  it.each(failures)("'main' with the server %s fails with %s", async (_, res, code) => {
    installFetch(res);
    await expect(saveDeploymentRole("main")).rejects.toThrow(code);
  });
});
