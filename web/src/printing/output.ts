import { apiRequest, readBody } from "../api/request";
import { platform } from "../bridge/adapter";
import { shellHost } from "../bridge/runtime";
import { loadDisplaySettings } from "../i18n/systemSettings";

// Where printed pages go: a job of the print queue for a printer of the
// branch, the page's own print dialog through a hidden frame, or the
// desktop shell's printer for a PDF.

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// A hidden frame of this page showing a page (markup or a URL) and
// printing it; removed a while after the dialog.
export async function printInFrame(page: { html: string } | { url: string }): Promise<void> {
  const frame = document.createElement("iframe");
  frame.setAttribute("aria-hidden", "true");
  frame.dataset.testid = "print-frame";
  frame.style.cssText = "position:fixed;right:0;bottom:0;width:0;height:0;border:0";
  const loaded = new Promise<void>((resolve) => frame.addEventListener("load", () => resolve(), { once: true }));
  if ("url" in page) frame.src = page.url;
  // A page of markup prints but runs no script.
  else frame.setAttribute("sandbox", "allow-same-origin allow-modals");
  document.body.appendChild(frame);
  if ("html" in page) {
    const doc = frame.contentWindow?.document;
    if (!doc) {
      frame.remove();
      throw new Error("printWindowBlocked");
    }
    doc.open();
    doc.write(page.html);
    doc.close();
  } else {
    await Promise.race([loaded, sleep(5000)]);
  }
  await sleep(120);
  try {
    frame.contentWindow?.print();
  } finally {
    setTimeout(() => frame.remove(), 60_000);
  }
}

export type Queued = { ok: true; jobId: number } | { ok: false; code: string; res: Response | null };

async function enqueue(path: string, body: Record<string, unknown>): Promise<Queued> {
  try {
    const res = await apiRequest(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    const reply = (await readBody(res)) ?? {};
    if (!res.ok) return { ok: false, code: typeof reply.message === "string" ? reply.message : "", res };
    const item = (reply.item as Record<string, unknown>) ?? {};
    return { ok: true, jobId: Number(item.printJobId ?? item.id) || 0 };
  } catch {
    return { ok: false, code: "", res: null };
  }
}

// The cashier receipt of a sales invoice on the branch's receipt printer.
export const queueReceipt = (salesInvoiceId: number) => enqueue("/v1/pos/print-queue/receipt", { salesInvoiceId, copies: 1 });

export const queueDocument = (p: { printerId: number; title: string; html: string; paperSize: "A4" | "A5" }) => enqueue("/v1/pos/print-queue/document", { ...p, copies: 1 });

const positive = (v: unknown) => {
  const n = Math.trunc(Number(String(v ?? "").trim()));
  return Number.isFinite(n) && n > 0 ? n : 0;
};

// The printer a document goes to: the page printer chosen on this device,
// else the branch's cashier printer; 0 when neither is set.
export async function documentPrinter(): Promise<number> {
  const own = loadDisplaySettings().reportsA4PrinterId ?? 0;
  if (own > 0) return own;
  try {
    const res = await apiRequest("/v1/pos/branch-settings");
    if (!res.ok) return 0;
    const settings = ((await readBody(res))?.settings as Record<string, unknown>) ?? {};
    return positive(settings["pos.cashierPrinterId"]);
  } catch {
    return 0;
  }
}

// The branch's settings the screens print by.
export async function branchPrintSettings(): Promise<Record<string, string>> {
  try {
    const res = await apiRequest("/v1/pos/branch-settings");
    if (!res.ok) return {};
    const settings = ((await readBody(res))?.settings as Record<string, unknown>) ?? {};
    return Object.fromEntries(Object.entries(settings).map(([k, v]) => [k, String(v ?? "")]));
  } catch {
    return {};
  }
}

// The Windows name of the chosen report printer, read once per printer.
const windowsNames = new Map<number, string>();
async function windowsNameOf(printerId: number): Promise<string> {
  const known = windowsNames.get(printerId);
  if (known !== undefined) return known;
  const res = await apiRequest("/v1/printers?page=1&pageSize=500&all=true");
  if (!res.ok) throw new Error("printFailed");
  const items = (((await readBody(res))?.items as Record<string, unknown>[]) ?? []).filter((p) => Number(p.id) > 0);
  windowsNames.clear();
  for (const p of items) windowsNames.set(Number(p.id), String(p.windowsName ?? "").trim());
  return windowsNames.get(printerId) ?? "";
}

// A PDF printed: inside the desktop window on the chosen A4 report printer
// (the default one when none is chosen), else through a hidden frame.
export async function printPdf(bytes: Uint8Array, fileName: string): Promise<void> {
  const adapter = platform();
  if (shellHost() && adapter.printPdfBlob) {
    const chosen = loadDisplaySettings().reportsA4PrinterId ?? 0;
    let name = "";
    if (chosen > 0) {
      name = await windowsNameOf(chosen);
      if (!name) throw new Error("reportsPrinterWindowsNameMissing");
    }
    await adapter.printPdfBlob(bytes, fileName, name);
    return;
  }
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "application/pdf" }));
  await printInFrame({ url });
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// A PDF shown in the browser's viewer, a new tab; saved when no tab opens.
export function openPdf(bytes: Uint8Array, fileName: string): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "application/pdf" }));
  const w = window.open(url, "_blank");
  if (!w) {
    const a = document.createElement("a");
    a.href = url;
    a.download = fileName;
    document.body.append(a);
    a.click();
    a.remove();
  }
  setTimeout(() => URL.revokeObjectURL(url), 10 * 60_000);
}
