// A stand-in desktop shell for the browser tests: it knows only the
// "main.ShellService." names and answers through functions of the test.
import { existsSync } from "node:fs";
import type { Page } from "playwright-core";
import { Installation, Server } from "./support";

export interface FakeShell {
  events: string[];
  roles: string[];
  quits: number;
  folders: string[];
  fireCloseRequested(): Promise<void>;
}

export async function installFakeShell(page: Page, install: Installation, server: Server): Promise<FakeShell> {
  const shell: FakeShell = {
    events: [],
    roles: [],
    quits: 0,
    folders: [],
    fireCloseRequested: () => page.evaluate(() => (window as unknown as { __shellOn: Record<string, () => void> }).__shellOn["qorvan:close-requested"]()),
  };
  await page.exposeFunction("__shellManifest", () => {
    if (!existsSync(install.manifestPath)) return JSON.stringify({ found: false });
    const m = install.manifest() as Record<string, unknown>;
    const ready = existsSync(install.main) && existsSync(install.files);
    return JSON.stringify({
      found: true,
      manifestPath: install.manifestPath,
      ...m,
      apiPort: m.apiPort ?? 0,
      dbReady: ready,
      setupMode: !ready,
      deploymentRoleChosen: m.deploymentRoleChosen === true,
    });
  });
  await page.exposeFunction("__shellPutRole", (role: string) => {
    shell.roles.push(role);
    install.writeManifest({ ...install.manifest(), deploymentRole: role, deploymentRoleChosen: true, deploymentRoleChosenAt: new Date().toISOString(), apiHost: "127.0.0.1" });
    return JSON.stringify({ status: "ok", data: { deploymentRole: role, deploymentRoleChosen: true, deploymentRoleChosenAt: "", connectionType: "embedded", apiHost: "127.0.0.1", apiPort: server.port } });
  });
  await page.exposeFunction("__shellRestart", async () => {
    shell.events.push("restart-start");
    await server.stop();
    await server.start();
    shell.events.push("restart-end");
  });
  await page.exposeFunction("__shellQuit", () => void shell.quits++);
  await page.exposeFunction("__shellPickFolder", () => shell.folders.shift() ?? null);
  await page.addInitScript(() => {
    const w = window as unknown as Record<string, (...a: unknown[]) => Promise<unknown>> & { __shellOn: Record<string, () => void> };
    const known: Record<string, string> = {
      "main.ShellService.GetInstallManifest": "__shellManifest",
      "main.ShellService.PutInstallDeploymentRole": "__shellPutRole",
      "main.ShellService.RestartBackend": "__shellRestart",
      "main.ShellService.QuitApplication": "__shellQuit",
    };
    w.__shellOn = {};
    (window as unknown as { qorvanShell: unknown }).qorvanShell = {
      os: "linux",
      async call(target: { name?: string; id?: number }, args: unknown[]) {
        const fn = target.name ? known[target.name] : undefined;
        if (!fn) throw new Error(`unknown binding ${target.name ?? target.id}`);
        return w[fn](...args);
      },
      on(event: string, listener: () => void) {
        w.__shellOn[event] = listener;
        return () => delete w.__shellOn[event];
      },
      emit() {},
      openFileDialog: () => w.__shellPickFolder(),
    };
  });
  return shell;
}
