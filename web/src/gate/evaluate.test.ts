import { afterEach, describe, expect, it, vi } from "vitest";
import { decideGate, GateInput, InstallManifest, SetupStatus, TIMING } from "./evaluate";
import { signInThroughGate } from "../app/Login";
import { defaultSettings, saveSettings } from "../api/settings";
import { installFetch, json } from "../../test/fetch";

afterEach(() => vi.unstubAllGlobals());

const ready: SetupStatus = {
  dbReady: true,
  onboardingPending: false,
  firstRunPending: false,
  firstRunBootstrapIncomplete: false,
  setupMode: false,
  mainDatabase: "/srv/q/data/QORVANDB.FDB",
  filesDatabase: "/srv/q/data/QORVANDBFILES.FDB",
  systemFolder: "/srv/q/data",
};
const local: InstallManifest = { found: true, deploymentRole: "local", deploymentRoleChosen: true, dbReady: true, ...{ mainDatabase: ready.mainDatabase, filesDatabase: ready.filesDatabase } };
const desktop = { ...defaultSettings(false), systemFolder: "/srv/q/data" };

describe("start gate decisions", () => {
  const cases: { what: string; input: Partial<GateInput>; phase: string }[] = [
    { what: "no role chosen", input: { manifest: { ...local, deploymentRoleChosen: false } }, phase: "deploymentRole" },
    { what: "status dbReady false, manifest dbReady true", input: { status: { ...ready, dbReady: false } }, phase: "folder" },
    { what: "setup mode with a ready folder", input: { status: { ...ready, setupMode: true } }, phase: "folder" },
    { what: "bootstrap incomplete", input: { status: { ...ready, firstRunPending: true, firstRunBootstrapIncomplete: true } }, phase: "firstRunBlocked" },
    { what: "first run pending", input: { status: { ...ready, firstRunPending: true, onboardingPending: true } }, phase: "firstRun" },
    { what: "onboarding pending", input: { status: { ...ready, onboardingPending: true } }, phase: "onboarding" },
    { what: "everything done", input: {}, phase: "login" },
    { what: "no status: the manifest decides", input: { status: null, manifest: { ...local, firstRunPending: true } }, phase: "firstRun" },
    {
      what: "a sub machine without a server",
      input: { manifest: { ...local, deploymentRole: "sub" }, settings: { ...defaultSettings(false), connectionType: "client", server: "" } },
      phase: "subClient",
    },
    {
      what: "a sub machine with its pair shows no pending step",
      input: {
        manifest: { ...local, deploymentRole: "sub" },
        status: { ...ready, onboardingPending: true },
        settings: { ...defaultSettings(false), connectionType: "client", server: "10.0.0.5", database: "x", filesDatabase: "y" },
      },
      phase: "login",
    },
    {
      what: "Android never asks for the role or folder",
      input: { android: true, manifest: null, status: { ...ready, dbReady: false }, settings: { ...defaultSettings(true), server: "10.0.0.5", database: "x", filesDatabase: "y" } },
      phase: "login",
    },
  ];
  it.each(cases)("$what gives $phase", ({ input, phase }) => {
    const full: GateInput = { android: false, manifest: local, status: ready, settings: desktop, folderReadyAtStart: true, ...input };
    expect(decideGate(full).phase).toBe(phase);
  });

  it("counts first run inside an incomplete bootstrap as neither pending", () => {
    const { state } = decideGate({ android: false, manifest: local, status: { ...ready, firstRunPending: true, firstRunBootstrapIncomplete: true, onboardingPending: true }, settings: desktop, folderReadyAtStart: true });
    expect(state).toMatchObject({ firstRunPending: false, onboardingPending: false, firstRunBootstrapIncomplete: true });
  });
});

describe("sign-in through the gate", () => {
  it("shows first run and sends no sign-in when the status has just turned first-run pending", async () => {
    TIMING.statusTries = 1;
    saveSettings(desktop);
    const calls = installFetch((c) =>
      c.url.endsWith("/v1/setup/status")
        ? json(200, { status: "ok", data: { ...ready, firstRunPending: true, deploymentRole: "local", deploymentRoleChosen: true } })
        : json(200, { status: "ok", token: "t", user: { id: 1, username: "admin" } }),
    );
    vi.stubGlobal("window", { dispatchEvent: () => true });
    const step = await signInThroughGate("admin", "pw");
    expect(step).toEqual({ kind: "gate", phase: "firstRun" });
    expect(calls.some((c) => c.url.endsWith("/v1/auth/login"))).toBe(false);
  });

  it("signs in when the gate still says login, and merges the loopback status without a manifest", async () => {
    TIMING.statusTries = 1;
    saveSettings({ ...defaultSettings(false) });
    const calls = installFetch((c) =>
      c.url.endsWith("/v1/setup/status") ? json(200, { status: "ok", data: { ...ready, deploymentRole: "local", deploymentRoleChosen: true } }) : json(200, { status: "ok", token: "t", user: { id: 1, username: "admin" } }),
    );
    vi.stubGlobal("window", { dispatchEvent: () => true });
    expect(await signInThroughGate("admin", "pw")).toEqual({ kind: "signedIn" });
    const login = calls.find((c) => c.url.endsWith("/v1/auth/login"));
    expect(JSON.parse(login?.body ?? "{}").connection.database).toBe(ready.mainDatabase);
  });
});
