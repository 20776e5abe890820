import { afterEach, describe, expect, it, vi } from "vitest";
import { desktopAdapter } from "./adapter";
import { bindingId, ShellRuntimeHost } from "./runtime";

afterEach(() => vi.unstubAllGlobals());

// A shell that knows only the bindings it is given; every call is logged.
function fakeShell(methods: Record<string, (...args: unknown[]) => unknown>, extra: Partial<ShellRuntimeHost> = {}) {
  const log: string[] = [];
  const host: ShellRuntimeHost = {
    os: "linux",
    async call(target, args) {
      const key = target.name ?? `#${target.id}`;
      log.push(`${key}(${args.length})`);
      const m = methods[key];
      if (!m) throw new Error(`unknown binding ${key}`);
      return m(...args);
    },
    ...extra,
  };
  vi.stubGlobal("window", { qorvanShell: host, dispatchEvent: () => true });
  vi.stubGlobal("document", { title: "" });
  return log;
}

describe("binding ids", () => {
  it("is 32-bit FNV-1a of the full name", () => {
    expect(bindingId("")).toBe(0x811c9dc5);
    expect(bindingId("a")).toBe(0xe40c292c);
    expect(bindingId("foobar")).toBe(0xbf9cf968);
  });
});

describe("desktop adapter", () => {
  it("works through the main.ShellService. names when the first ones are unknown", async () => {
    const manifest = '{"found":true,"mainDatabase":"m"}';
    let restarted = 0;
    const log = fakeShell({
      "main.ShellService.GetInstallManifest": () => manifest,
      "main.ShellService.GetLocalLanIPv4": () => " 10.0.0.8 ",
      "main.ShellService.PutInstallDeploymentRole": (role) => JSON.stringify({ status: "ok", data: { deploymentRole: role } }),
      "main.ShellService.RestartBackend": () => void restarted++,
      "main.ShellService.MaximiseMainWindow": () => undefined,
      "main.ShellService.PrintPdfBase64": () => undefined,
    });
    const a = desktopAdapter();
    expect(await a.getInstallManifest!()).toBe(manifest);
    expect(await a.getLocalLanIpv4!()).toBe("10.0.0.8");
    expect((await a.putInstallDeploymentRole!("local")).deploymentRole).toBe("local");
    await a.restartBackend!();
    expect(restarted).toBe(1);
    await a.maximizeWindow();
    await a.printPdfBlob!(new Uint8Array([37, 80, 68, 70]));
    expect(log).toContain("main.ShellService.MaximiseMainWindow(0)");
    expect(log).toContain(`#${bindingId("qorvan/desktop.ShellService.MaximiseMainWindow")}(0)`);
  });

  it("fails the role with the shell's code after trying the id and both names", async () => {
    const refuse = () => ({ status: "error", message: "setup.deploymentRoleInvalid" });
    const id = `#${bindingId("qorvan/desktop.ShellService.PutInstallDeploymentRole")}`;
    const log = fakeShell({ [id]: refuse, "qorvan/desktop.ShellService.PutInstallDeploymentRole": refuse, "main.ShellService.PutInstallDeploymentRole": refuse });
    await expect(desktopAdapter().putInstallDeploymentRole!("Local")).rejects.toThrow("setup.deploymentRoleInvalid");
    expect(log).toEqual([`${id}(1)`, "qorvan/desktop.ShellService.PutInstallDeploymentRole(1)", "main.ShellService.PutInstallDeploymentRole(1)"]);
  });

  it("prints on a two-argument shell with the second call of the same name", async () => {
    const log = fakeShell({
      "qorvan/desktop.ShellService.PrintPdfBase64": (...args) => {
        if (args.length !== 2) throw new Error("wrong argument count");
      },
    });
    await desktopAdapter().printPdfBlob!(new Uint8Array([1, 2, 3]), undefined, " HP ");
    expect(log).toEqual(["qorvan/desktop.ShellService.PrintPdfBase64(3)", "qorvan/desktop.ShellService.PrintPdfBase64(2)"]);
  });

  it("falls back to {} and null when nothing answers, and gives up maximising after five rounds", async () => {
    vi.useFakeTimers();
    const log = fakeShell({});
    const a = desktopAdapter();
    expect(await a.getInstallManifest!()).toBe("{}");
    expect(await a.getLocalLanIpv4!()).toBeNull();
    const done = a.maximizeWindow();
    await vi.runAllTimersAsync();
    await done;
    const id = `#${bindingId("qorvan/desktop.ShellService.MaximiseMainWindow")}`;
    expect(log.filter((l) => l.includes("MaximiseMainWindow") || l.startsWith(id)).length).toBe(15);
    vi.useRealTimers();
  });

  it("passes the shell's close request to its listener", () => {
    let listener: (() => void) | null = null;
    fakeShell({}, { on: (event, l) => ((listener = event === "qorvan:close-requested" ? () => l(null) : null), () => {}) });
    let asked = 0;
    desktopAdapter().onCloseRequested!(() => asked++);
    (listener as unknown as () => void)();
    expect(asked).toBe(1);
  });
});
