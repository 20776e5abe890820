// The page side of the desktop shell's window runtime. The shell injects
// `window.qorvanShell` before the page loads; this module is the only code
// that touches it.

export interface ShellRuntimeHost {
  // Operating-system name of the shell's environment.
  os?: string;
  // Asynchronous call of a bound method, by full name or numeric id; the
  // arguments travel as JSON values in call order.
  call?: (target: { name?: string; id?: number }, args: unknown[]) => Promise<unknown>;
  emit?: (event: string, data?: unknown) => void;
  on?: (event: string, listener: (data: unknown) => void) => () => void;
  windowMaximise?: () => void;
  windowSetTitle?: (title: string) => void;
  windowClose?: () => void;
  quit?: () => void;
  openFileDialog?: (options: OpenDialogOptions) => Promise<string | string[] | null>;
  browserOpenURL?: (url: string) => void;
  // The port of the server the shell started or found on this machine.
  apiPort?: number;
}

export interface OpenDialogOptions {
  title?: string;
  filters?: { name: string; pattern: string }[];
  chooseFolders?: boolean;
  chooseFiles?: boolean;
  multiple?: boolean;
}

declare global {
  interface Window {
    qorvanShell?: ShellRuntimeHost;
  }
}

export function shellHost(): ShellRuntimeHost | null {
  const host = typeof window === "undefined" ? undefined : window.qorvanShell;
  if (!host) return null;
  return typeof host.os === "string" || typeof host.call === "function" ? host : null;
}

// The port the desktop shell's own server answers on; 0 outside the shell
// or when it gives none.
export function shellApiPort(): number {
  const p = Number(shellHost()?.apiPort);
  return Number.isInteger(p) && p >= 1 && p <= 65535 ? p : 0;
}

// The toolkit's numeric binding id: 32-bit FNV-1a of the UTF-8 full name.
export function bindingId(fullName: string): number {
  let h = 0x811c9dc5;
  for (const b of new TextEncoder().encode(fullName)) {
    h ^= b;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

export const BINDING_PREFIXES = ["qorvan/desktop.ShellService.", "main.ShellService."];

export function bindingNames(method: string): string[] {
  return BINDING_PREFIXES.map((p) => p + method);
}

async function callTarget(target: { name?: string; id?: number }, args: unknown[]): Promise<unknown> {
  const host = shellHost();
  if (!host?.call) throw new Error("shell runtime has no call entry");
  return host.call(target, args);
}

// Calls the method by each name in turn; the first answer wins, the last
// failure is raised. With `byId` the numeric id of the first name goes first.
export async function callShell(method: string, args: unknown[] = [], byId = false): Promise<unknown> {
  const names = bindingNames(method);
  const targets: { name?: string; id?: number }[] = names.map((name) => ({ name }));
  if (byId) targets.unshift({ id: bindingId(names[0]) });
  let last: unknown = new Error(`${method}: no binding answered`);
  for (const target of targets) {
    try {
      return await callTarget(target, args);
    } catch (err) {
      last = err;
    }
  }
  throw last;
}
