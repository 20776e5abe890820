import { apiBaseUrl } from "../api/baseUrl";
import { loadSettings } from "../api/settings";
import { t } from "../i18n/translate";
import { bindingId, bindingNames, callShell, shellHost } from "./runtime";

export interface RoleReply {
  deploymentRole: string;
  deploymentRoleChosen: boolean;
  deploymentRoleChosenAt: string;
  connectionType: string;
  apiHost: string;
  apiPort: number;
}

// What the client may ask of its platform; absent operations are absent.
export interface PlatformAdapter {
  kind: "browser" | "desktop";
  getApiBaseUrl(): string;
  pickDatabaseFile(): Promise<string | null>;
  pickDirectory(title: string): Promise<string | null>;
  pathExists(path: string): Promise<boolean>;
  getLocalLanIpv4?: () => Promise<string | null>;
  getInstallManifest?: () => Promise<string>;
  putInstallDeploymentRole?: (role: string) => Promise<RoleReply>;
  restartBackend?: () => Promise<void>;
  maximizeWindow(): Promise<void>;
  setWindowTitle(title: string): void;
  quitApp?: () => void;
  openExternalUrl(url: string): void;
  printPdfBlob?: (bytes: Uint8Array, fileName?: string, printerName?: string) => Promise<void>;
  onCloseRequested?: (listener: () => void) => () => void;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function promptFolder(title: string): string | null {
  if (typeof window === "undefined" || typeof window.prompt !== "function") return null;
  const answer = window.prompt(title, loadSettings().systemFolder);
  const v = (answer ?? "").trim();
  return v ? v : null;
}

async function askHardwarePathExists(path: string): Promise<boolean> {
  try {
    const hw = (window as unknown as { qorvanHardware?: { pathExists?: (p: string) => unknown } }).qorvanHardware;
    if (!hw || typeof hw.pathExists !== "function") return false;
    return (await hw.pathExists(path)) === true;
  } catch {
    return false;
  }
}

function openNewContext(url: string): void {
  window.open(url, "_blank", "noopener,noreferrer");
}

export function browserAdapter(): PlatformAdapter {
  return {
    kind: "browser",
    getApiBaseUrl: () => apiBaseUrl(loadSettings()),
    pickDatabaseFile: async () => null,
    pickDirectory: async (title) => promptFolder(title),
    pathExists: askHardwarePathExists,
    maximizeWindow: async () => {},
    setWindowTitle: (title) => {
      document.title = title;
    },
    openExternalUrl: (url) => {
      const u = url.trim();
      if (u) openNewContext(u);
    },
  };
}

function parseJSON(v: unknown): unknown {
  if (typeof v !== "string") return v;
  try {
    return JSON.parse(v);
  } catch {
    return null;
  }
}

function base64Of(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 32768) {
    bin += String.fromCharCode(...bytes.subarray(i, i + 32768));
  }
  return btoa(bin);
}

export const MAXIMIZE_WAITS_MS = [0, 100, 300, 700, 1200];

export function desktopAdapter(): PlatformAdapter {
  const browser = browserAdapter();
  const host = () => shellHost();
  const ok = async (f: () => unknown | Promise<unknown>): Promise<boolean> => {
    try {
      await f();
      return true;
    } catch {
      return false;
    }
  };

  return {
    kind: "desktop",
    getApiBaseUrl: browser.getApiBaseUrl,
    pathExists: askHardwarePathExists,

    async pickDatabaseFile() {
      const h = host();
      if (!h?.openFileDialog) return null;
      try {
        const r = await h.openFileDialog({
          title: t("connection.browseTitle"),
          filters: [
            { name: "Firebird Database (*.fdb)", pattern: "*.fdb" },
            { name: "All Files", pattern: "*.*" },
          ],
          chooseFiles: true,
        });
        return typeof r === "string" && r ? r : null;
      } catch {
        return null;
      }
    },

    async pickDirectory(title) {
      const h = host();
      if (!h?.openFileDialog) return promptFolder(title);
      try {
        const r = await h.openFileDialog({ title, chooseFolders: true, chooseFiles: false });
        const first = Array.isArray(r) ? r[0] : r;
        const v = (first ?? "").trim();
        return v ? v : null;
      } catch {
        return promptFolder(title);
      }
    },

    async getLocalLanIpv4() {
      for (const name of bindingNames("GetLocalLanIPv4")) {
        try {
          const v = String((await h0().call!({ name }, [])) ?? "").trim();
          return v ? v : null;
        } catch {
          // next name
        }
      }
      return null;
    },

    async getInstallManifest() {
      for (const name of bindingNames("GetInstallManifest")) {
        try {
          const v = await h0().call!({ name }, []);
          return typeof v === "string" ? v : JSON.stringify(v);
        } catch {
          // next name
        }
      }
      return "{}";
    },

    async putInstallDeploymentRole(role) {
      if (!host()) throw new Error("installManifestNotFound");
      const names = bindingNames("PutInstallDeploymentRole");
      const targets = [{ id: bindingId(names[0]) }, ...names.map((name) => ({ name }))];
      let last: Error = new Error("setup.deviceRoleSaveFailed");
      for (const target of targets) {
        try {
          const reply = parseJSON(await h0().call!(target, [role])) as Record<string, unknown> | null;
          if (reply?.status === "ok" && reply.data && typeof reply.data === "object") return reply.data as RoleReply;
          const msg = typeof reply?.message === "string" && reply.message ? reply.message : "setup.deviceRoleSaveFailed";
          last = new Error(msg);
        } catch (err) {
          last = err instanceof Error ? err : new Error(String(err));
        }
      }
      throw last;
    },

    async restartBackend() {
      for (const name of bindingNames("RestartBackend")) {
        if (await ok(() => h0().call!({ name }, []))) return;
      }
    },

    async maximizeWindow() {
      for (const wait of MAXIMIZE_WAITS_MS) {
        await sleep(wait);
        const h = host();
        if (!h) continue;
        if (await ok(() => callShell("MaximiseMainWindow", [], true))) return;
        if (h.emit && (await ok(() => h.emit!("qorvan:auth-success")))) return;
        if (h.emit && (await ok(() => h.emit!("qorvan:shell-maximize")))) return;
        if (h.windowMaximise && (await ok(() => h.windowMaximise!()))) return;
      }
    },

    setWindowTitle(title) {
      document.title = title;
      try {
        host()?.windowSetTitle?.(title);
      } catch {
        // the page title is set either way
      }
    },

    quitApp() {
      void (async () => {
        for (const name of bindingNames("QuitApplication")) {
          if (await ok(() => h0().call!({ name }, []))) return;
        }
        const h = host();
        if (h?.quit && (await ok(() => h.quit!()))) return;
        try {
          h?.windowClose?.();
        } catch {
          // nothing left to try
        }
      })();
    },

    openExternalUrl(url) {
      const u = url.trim();
      if (!u) return;
      void (async () => {
        for (const name of bindingNames("OpenExternalURL")) {
          if (await ok(() => h0().call!({ name }, [u]))) return;
        }
        const h = host();
        if (h?.browserOpenURL && (await ok(() => h.browserOpenURL!(u)))) return;
        openNewContext(u);
      })();
    },

    async printPdfBlob(bytes, fileName = "qorvan-report.pdf", printerName = "") {
      if (!host()) throw new Error("printFailed");
      const printer = printerName.trim();
      const b64 = base64Of(bytes);
      let last: unknown = null;
      for (const name of bindingNames("PrintPdfBase64")) {
        try {
          await h0().call!({ name }, [b64, fileName, printer]);
          return;
        } catch (err) {
          last = err;
        }
        if (!printer) continue;
        try {
          await h0().call!({ name }, [b64, fileName]);
          return;
        } catch (err) {
          last = err;
        }
      }
      const msg = last instanceof Error ? last.message : typeof last === "string" ? last : "";
      throw new Error(msg || "printFailed");
    },

    onCloseRequested(listener) {
      const h = host();
      if (!h?.on) return () => {};
      return h.on("qorvan:close-requested", () => listener());
    },
  };

  function h0() {
    const h = host();
    if (!h?.call) throw new Error("shell runtime has no call entry");
    return h;
  }
}

// The adapter in force: the browser one until the desktop one is installed
// and whenever no shell is around.
let current: PlatformAdapter | null = null;

export function installPlatformAdapter(): PlatformAdapter {
  current = shellHost() ? desktopAdapter() : browserAdapter();
  return current;
}

export function platform(): PlatformAdapter {
  return current ?? browserAdapter();
}
