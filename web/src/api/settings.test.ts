import { describe, expect, it } from "vitest";
import { dataFolderOf, loadSettings, pairOf, settingsFromRecord, startupSettings } from "./settings";
import { deviceId } from "./storage";
import { DISPLAY_DEFAULTS, loadDisplaySettings, normalizeDisplaySettings, startupDisplaySettings } from "../i18n/systemSettings";

describe("connection settings start-up", () => {
  it("rewrites version 13 settings as 14 without stored credentials, also from the unsuffixed key", async () => {
    const old = { connectionType: "client", server: "10.0.0.7", user: "sysdba", password: "x", userEnc: "a", passwordEnc: "b", apiPort: "9090" };
    localStorage.setItem("qorvan.connectionSettings", JSON.stringify(old));
    localStorage.setItem("qorvan.connectionSettings.version", "13");
    await startupSettings();
    const id = deviceId();
    const stored = JSON.parse(localStorage.getItem(`qorvan.connectionSettings.${id}`) as string);
    expect(localStorage.getItem(`qorvan.connectionSettings.version.${id}`)).toBe("14");
    for (const rec of [stored, JSON.parse(localStorage.getItem("qorvan.connectionSettings") as string)]) {
      for (const k of ["user", "password", "userEnc", "passwordEnc"]) expect(rec).not.toHaveProperty(k);
    }
    expect(stored).toMatchObject({ connectionType: "client", server: "10.0.0.7", apiPort: 9090 });
  });

  it("gives the desktop defaults on a first start", async () => {
    await startupSettings();
    expect(loadSettings()).toEqual({ connectionType: "embedded", server: "127.0.0.1", systemFolder: "", database: "", filesDatabase: "", apiPort: 8080 });
  });
});

describe("folder and pair", () => {
  const cases: [string, string][] = [
    ["C:\\Data", "C:\\Data"],
    ["C:\\Install", "C:\\Install\\data"],
    ["C:\\Install\\", "C:\\Install\\data"],
    ["/srv/qorvan", "/srv/qorvan/data"],
    ["/srv/qorvan/data/QORVANDB.FDB", "/srv/qorvan/data"],
    ["", ""],
  ];
  it.each(cases)("data folder of %j is %j", (folder, want) => expect(dataFolderOf(folder)).toBe(want));

  it("derives the pair from the folder and the folder from a pair in one folder", () => {
    expect(pairOf("C:\\Install")).toEqual({ database: "C:\\Install\\data\\QORVANDB.FDB", filesDatabase: "C:\\Install\\data\\QORVANDBFILES.FDB" });
    const fromPair = settingsFromRecord({ database: "c:/x/data/QORVANDB.FDB", filesDatabase: "C:\\X\\DATA\\QORVANDBFILES.FDB" }, false);
    expect(fromPair.systemFolder).toBe("c:/x/data");
    const split = settingsFromRecord({ database: "/a/QORVANDB.FDB", filesDatabase: "/b/QORVANDBFILES.FDB" }, false);
    expect(split.systemFolder).toBe("");
  });

  const ports: [unknown, number][] = [
    [8181.9, 8181],
    ["9000", 9000],
    [0, 8080],
    [65536, 8080],
    ["x", 8080],
    [null, 8080],
  ];
  it.each(ports)("port %j counts as %d", (p, want) => expect(settingsFromRecord({ apiPort: p }, false).apiPort).toBe(want));
});

describe("display settings", () => {
  it("defaults to Arabic, Cairo and no idle sign-out, and stores version 54", () => {
    const s = startupDisplaySettings();
    expect(s).toMatchObject({ language: "ar", font: "Cairo", maxOpenTabs: 1, sessionIdleMinutes: 0, listPageSize: 50, systemActivity: "sales", shellMenuMode: "strip" });
    expect(localStorage.getItem(`qorvan.systemSettings.version.${deviceId()}`)).toBe("54");
  });

  const clamps: [string, unknown, number][] = [
    ["maxOpenTabs", 25, 20],
    ["maxOpenTabs", -1, 0],
    ["sessionIdleMinutes", 600, 480],
    ["sessionIdleMinutes", "20", 20],
    ["posPrintQueueRefreshSeconds", 301, 300],
  ];
  it.each(clamps)("%s %j is kept as %d", (key, v, want) => {
    expect(normalizeDisplaySettings({ [key]: v })[key as keyof typeof DISPLAY_DEFAULTS]).toBe(want);
  });

  it("reads back what was stored", () => {
    localStorage.setItem(`qorvan.systemSettings.${deviceId()}`, JSON.stringify({ language: "en", sessionIdleMinutes: 20 }));
    expect(loadDisplaySettings()).toMatchObject({ language: "en", sessionIdleMinutes: 20, font: "Cairo" });
  });
});
