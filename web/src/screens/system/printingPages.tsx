import { useEffect, useRef, useState } from "react";
import { apiRequest, buildApiError, readBody } from "../../api/request";
import { deviceId } from "../../api/storage";
import { DisplaySettings, loadDisplaySettings, saveDisplaySettings } from "../../i18n/systemSettings";
import { capabilityHeld } from "../../menu/access";
import { PRINTING_CODES } from "../../i18n/printingMessages";
import { t } from "../../i18n/translate";
import { childRowsTab } from "../childRows";
import { ErrorLine, Failure, listPage, ListScreenConfig, offline, Row, screenMessageKey, useReply } from "../ListScreen";
import { suggestedCode } from "../sales/posCampaignPages";
import { pickers, recordPicker } from "../recordPickers";

// Print types, the printers of the branches with the print types each
// serves, and the branch's print queue, whose screen can act as a print
// agent: it claims due jobs, prints them in a print window and reports them.
const TYPES = "/v1/print-types";
const PRINTERS = "/v1/printers";
const QUEUE = "/v1/pos/print-queue";

// The server's words, in its own texts.
const CATEGORIES = ["", "مطبخ (Kitchen)", "كاشير / إيصال (Receipt)", "ملصق (Label)", "باركود (Barcode)", "تقرير (Report)", "أخرى (Other)"];
const CONNECTIONS = ["شبكة (Network)", "Windows", "USB", "ملف (File)"];
const flag = (v: unknown) => (v === true ? "✓" : "");

const printTypes: ListScreenConfig = {
  testId: "print-types",
  path: TYPES,
  defaultSort: "txt",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "category", label: "print.category", sort: "category" },
    { key: "defaultCopies", label: "print.defaultCopies", sort: "defaultCopies" },
    { key: "isForPos", label: "print.isForPos", show: (r) => flag(r.isForPos) },
    { key: "isActive", label: "field.isActive", show: (r) => flag(r.isActive) },
  ],
  fields: [
    { key: "code", label: "field.code", suggest: { path: () => `${TYPES}/suggest-code`, reply: "code", label: "list.suggest" } },
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    { key: "category", label: "print.category", kind: "select", options: CATEGORIES.map((c) => ({ value: c, label: c || "print.noCategory" })) },
    { key: "defaultCopies", label: "print.defaultCopies", kind: "number" },
    { key: "paperWidthMm", label: "print.paperWidthMm", kind: "number", optional: true },
    { key: "isForPos", label: "print.isForPos", kind: "bool" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
    { key: "notes", label: "field.notes" },
  ],
  blank: { category: "", defaultCopies: 1, isForPos: false, isActive: true },
  suggestNew: () => suggestedCode(`${TYPES}/suggest-code`),
  codes: PRINTING_CODES,
};

const PrinterTypesTab = childRowsTab({
  testId: "printer-print-types",
  path: (p) => `${PRINTERS}/${p.id}/print-types`,
  columns: [
    { key: "printTypeTxt", label: "print.printType" },
    { key: "copies", label: "print.copies" },
    { key: "isActive", label: "field.isActive", show: (r) => flag(r.isActive) },
  ],
  fields: [
    { key: "printTypeId", label: "print.printType", kind: "id", control: recordPicker({ path: TYPES, shownKey: "printTypeTxt" }) },
    { key: "copies", label: "print.copies", kind: "number", optional: true },
    { key: "isActive", label: "field.isActive", kind: "bool" },
  ],
  blank: { isActive: true },
  derived: ["printTypeTxt"],
  codes: PRINTING_CODES,
});

const printers: ListScreenConfig = {
  testId: "printers",
  path: PRINTERS,
  defaultSort: "txt",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "branchTxt", label: "print.branch", sort: "branch" },
    { key: "connectionType", label: "print.connectionType", sort: "connectionType" },
    { key: "address", label: "print.address" },
    { key: "isDefault", label: "print.isDefault", show: (r) => flag(r.isDefault) },
    { key: "isActive", label: "field.isActive", show: (r) => flag(r.isActive) },
  ],
  fields: [
    { key: "code", label: "field.code", suggest: { path: () => `${PRINTERS}/suggest-code`, reply: "code", label: "list.suggest" } },
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    { key: "branchId", label: "print.branch", kind: "id", control: pickers.branch },
    { key: "connectionType", label: "print.connectionType", kind: "select", options: CONNECTIONS.map((c) => ({ value: c, label: c })) },
    { key: "address", label: "print.address" },
    { key: "windowsName", label: "print.windowsName" },
    { key: "paperWidthMm", label: "print.paperWidthMm", kind: "number", optional: true },
    { key: "isDefault", label: "print.isDefault", kind: "bool" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
    { key: "notes", label: "field.notes" },
  ],
  blank: { connectionType: "USB", isDefault: false, isActive: true },
  suggestNew: () => suggestedCode(`${PRINTERS}/suggest-code`),
  codes: PRINTING_CODES,
  tabs: [{ key: "printTypes", label: "print.tab.printTypes", render: PrinterTypesTab }],
};

export const PrintTypesPage = listPage(printTypes);
export const PrintersPage = listPage(printers);

// ---- the print queue and its browser agent ----

const STATUSES = ["Queued", "Printing", "Printed", "Failed", "Cancelled"];
const SUMS = ["queued", "printing", "printed", "failed", "cancelled"];
const CLAIM_LIMIT = 3;

// The queue screen's own codes; the rest read as the printing routes' texts.
const QUEUE_CODES: Record<string, string> = {
  ...PRINTING_CODES,
  retryNotAllowed: "printQueue.retryNotAllowed",
  invalidStatus: "printQueue.invalidStatus",
  leaseLost: "printQueue.leaseLost",
  printWindowBlocked: "printQueue.windowBlocked",
  notFound: "printQueue.notFound",
};

const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function badgeOf(kind: string): string {
  if (kind === "Receipt") return "RECEIPT";
  if (kind === "Kitchen") return "KITCHEN";
  return kind || "PRINT";
}

// The page of one job for an 80 mm roll: one block per copy, each with its
// kind's badge, copies parted by a dashed line, the print time below. A
// document job shows its own HTML, anything else its text.
export function printJobHtml(job: Row, printedAt: Date = new Date()): string {
  const kind = String(job.kind ?? "");
  const copies = Math.max(1, Math.trunc(Number(job.copies)) || 1);
  let body = `<pre>${escapeHtml(String(job.payload ?? ""))}</pre>`;
  let title = badgeOf(kind);
  if (kind === "Document") {
    try {
      const doc = JSON.parse(String(job.payload ?? "{}")) as Row;
      body = String(doc.html ?? "");
      title = String(doc.title ?? kind);
    } catch {
      // a payload that is not the document form prints as text
    }
  }
  const block = `<section class="print-block"><span class="badge">${escapeHtml(badgeOf(kind))}</span>${body}</section>`;
  const style =
    "@page{size:80mm auto;margin:0}html,body{background:#fff;color:#000}" +
    "body{width:80mm;margin:0;padding:2mm;box-sizing:border-box;font-family:Cairo,sans-serif;font-size:13px}" +
    ".badge{display:inline-block;border:1px solid #000;padding:0 4px;font-weight:bold}" +
    "pre{white-space:pre-wrap;font-family:inherit;margin:4px 0}hr.copy-cut{border:0;border-top:1px dashed #000}" +
    "footer{font-size:11px;margin-top:4px}";
  return (
    `<!doctype html><html dir="ltr"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title><style>${style}</style></head>` +
    `<body>${Array(copies).fill(block).join('<hr class="copy-cut">')}<footer>${escapeHtml(printedAt.toLocaleString())}</footer></body></html>`
  );
}

class PrintFailure extends Error {}

function writePage(doc: Document, html: string) {
  doc.open();
  doc.write(html);
  doc.close();
}

// A hidden frame of this page holding the job's page, or null.
function printFrame(html: string): HTMLIFrameElement | null {
  try {
    const frame = document.createElement("iframe");
    frame.setAttribute("aria-hidden", "true");
    frame.dataset.testid = "print-frame";
    frame.style.cssText = "position:fixed;right:0;bottom:0;width:0;height:0;border:0";
    // A job's page is anyone's HTML: it prints, but runs no script here.
    frame.setAttribute("sandbox", "allow-same-origin allow-modals");
    document.body.appendChild(frame);
    const doc = frame.contentWindow?.document;
    if (!doc) {
      frame.remove();
      return null;
    }
    writePage(doc, html);
    return frame;
  } catch {
    return null;
  }
}

// Prints one job through the page's print dialog: a window of its own, or
// a hidden frame when no window opens.
async function printJob(job: Row): Promise<void> {
  const html = printJobHtml(job);
  const w = window.open("", "_blank", "noopener,noreferrer,width=480,height=640");
  if (w) {
    writePage(w.document, html);
    await sleep(120);
    w.print();
    w.close();
    return;
  }
  const frame = printFrame(html);
  if (!frame?.contentWindow) throw new PrintFailure("printWindowBlocked");
  await sleep(120);
  frame.contentWindow.print();
  setTimeout(() => frame.remove(), 1000);
}

type Call = { body: Row } | { code: string; failure: Failure };

// A queue call: its reply, or the server's code and its text.
async function queueCall(path: string, body?: Row): Promise<Call> {
  try {
    const res = await apiRequest(path, {
      method: "POST",
      ...(body ? { headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) } : {}),
    });
    if (!res.ok) {
      const err = await buildApiError(res);
      const detail = loadDisplaySettings().showErrorDetailsOnFailure ? err.failureDetail : "";
      return { code: err.apiMessage, failure: { text: t(screenMessageKey(err.apiMessage, QUEUE_CODES)), detail } };
    }
    return { body: ((await readBody(res)) as Row) ?? {} };
  } catch {
    return { code: "", failure: offline() };
  }
}

type AgentSettings = Pick<DisplaySettings, "posPrintAgentEnabled" | "posPrintAgentMode" | "posPrintAgentId">;

// The agent's id: the one set for this device, else the device's own.
export function agentIdOf(s: AgentSettings): string {
  return s.posPrintAgentId.trim() || deviceId() || "device";
}

function agentSettings(): AgentSettings {
  const s = loadDisplaySettings();
  return { posPrintAgentEnabled: s.posPrintAgentEnabled, posPrintAgentMode: s.posPrintAgentMode || "browser", posPrintAgentId: s.posPrintAgentId };
}

// Stored at once; an empty id is stored as the device's.
function storeAgent(s: AgentSettings): AgentSettings {
  const next = { ...s, posPrintAgentId: s.posPrintAgentId.trim() || deviceId() };
  saveDisplaySettings(next);
  return next;
}

export function PrintQueuePage() {
  const [tick, setTick] = useState(0);
  const [status, setStatus] = useState("");
  const [pendingOnly, setPendingOnly] = useState(true);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [done, setDone] = useState("");
  const [agent, setAgent] = useState<AgentSettings>(agentSettings);
  const [printedByAgent, setPrintedByAgent] = useState(0);
  const running = useRef(false);
  const canPrint = capabilityHeld("canPrint");
  const q = new URLSearchParams();
  if (status) q.set("status", status);
  if (pendingOnly) q.set("pendingOnly", "true");
  const list = useReply(`${QUEUE}?${q.toString()}`, tick, QUEUE_CODES);
  const summary = useReply(`${QUEUE}/summary`, tick, QUEUE_CODES);
  const items = Array.isArray(list.body?.items) ? (list.body!.items as Row[]) : [];
  const sums = (summary.body?.summary ?? {}) as Row;
  const agentNow = useRef(agent);
  agentNow.current = agent;
  const reload = () => setTick((n) => n + 1);

  // One cycle: claim, print and report each job in turn, reload when any
  // came. A cycle still running makes the next one a no-op.
  async function cycle() {
    const a = agentNow.current;
    if (!canPrint || !a.posPrintAgentEnabled || a.posPrintAgentMode !== "browser" || running.current) return;
    running.current = true;
    try {
      const agentId = agentIdOf(a);
      const claimed = await queueCall(`${QUEUE}/claim`, { agentId, limit: CLAIM_LIMIT });
      if ("failure" in claimed) return setFailure(claimed.failure);
      const jobs = Array.isArray(claimed.body.items) ? (claimed.body.items as Row[]) : [];
      for (const job of jobs) {
        let errorTxt = "";
        try {
          await printJob(job);
          const reported = await queueCall(`${QUEUE}/${job.id}/complete`, { agentId, ok: true });
          if (!("failure" in reported)) {
            setPrintedByAgent((n) => n + 1);
            continue;
          }
          errorTxt = reported.code;
        } catch (e) {
          errorTxt = e instanceof PrintFailure ? e.message : String((e as Error)?.message ?? "");
          if (e instanceof PrintFailure) setFailure({ text: t(screenMessageKey(e.message, QUEUE_CODES)), detail: "" });
        }
        const failed = await queueCall(`${QUEUE}/${job.id}/complete`, { agentId, ok: false, errorTxt: errorTxt.slice(0, 200) || "printFailed" });
        if ("failure" in failed) return setFailure(failed.failure);
      }
      if (jobs.length > 0) reload();
    } finally {
      running.current = false;
    }
  }
  const cycleNow = useRef(cycle);
  cycleNow.current = cycle;

  // The agent starts when the screen opens or is switched on; the list and
  // the agent then follow the refresh timer, skipping ticks of a hidden page.
  const agentActive = canPrint && agent.posPrintAgentEnabled && agent.posPrintAgentMode === "browser";
  useEffect(() => {
    if (agentActive) void cycleNow.current();
  }, [agentActive]);
  useEffect(() => {
    const seconds = loadDisplaySettings().posPrintQueueRefreshSeconds;
    if (seconds <= 0) return;
    const timer = setInterval(() => {
      if (document.visibilityState === "hidden") return;
      reload();
      void cycleNow.current();
    }, seconds * 1000);
    return () => clearInterval(timer);
  }, []);

  const change = (next: AgentSettings) => setAgent(storeAgent(next));

  async function act(path: string, body: Row | undefined, success: string) {
    setFailure(null);
    setDone("");
    const r = await queueCall(path, body);
    if ("failure" in r) setFailure(r.failure);
    else setDone(t(success));
    reload();
  }

  const shownError = (code: string) => (code && QUEUE_CODES[code]?.startsWith("printQueue.") ? t(QUEUE_CODES[code]) : code);

  return (
    <section className="list-screen" data-testid="print-queue" data-loading={list.loading}>
      {!canPrint && (
        <p className="message" data-testid="queue-read-only">
          {t("ops.readOnly")}
        </p>
      )}
      <div className="list-toolbar">
        <select name="status" aria-label={t("queue.status")} value={status} onChange={(e) => setStatus(e.target.value)}>
          <option value="">{t("queue.allStatuses")}</option>
          {STATUSES.map((s) => (
            <option key={s} value={s}>
              {t(`queue.status.${s}`)}
            </option>
          ))}
        </select>
        <label className="field">
          <input type="checkbox" name="pendingOnly" checked={pendingOnly} onChange={(e) => setPendingOnly(e.target.checked)} />
          <span>{t("queue.pendingOnly")}</span>
        </label>
        <button type="button" className="secondary" data-testid="queue-refresh" onClick={reload}>
          {t("queue.refresh")}
        </button>
      </div>
      <div className="actions" data-testid="queue-summary">
        {SUMS.map((k) => (
          <span key={k}>
            {t(`queue.sum.${k}`)}: <output data-testid={`queue-sum-${k}`}>{String(sums[k] ?? 0)}</output>
          </span>
        ))}
      </div>
      <fieldset className="actions" data-testid="queue-agent" disabled={!canPrint}>
        <legend>{t("queue.agent")}</legend>
        <label className="field">
          <input type="checkbox" name="agentOn" data-testid="queue-agent-on" checked={agent.posPrintAgentEnabled} onChange={(e) => change({ ...agent, posPrintAgentEnabled: e.target.checked })} />
          <span>{t("queue.agentOn")}</span>
        </label>
        <label className="field">
          <span>{t("queue.agentId")}</span>
          <input name="agentId" value={agent.posPrintAgentId} placeholder={deviceId()} onChange={(e) => setAgent({ ...agent, posPrintAgentId: e.target.value })} onBlur={() => change(agent)} />
        </label>
        <label className="field">
          <span>{t("queue.agentMode")}</span>
          <select name="agentMode" value={agent.posPrintAgentMode} onChange={(e) => change({ ...agent, posPrintAgentMode: e.target.value })}>
            <option value="browser">{t("queue.mode.browser")}</option>
            <option value="external">{t("queue.mode.external")}</option>
          </select>
        </label>
        <span>
          {t("queue.agentPrinted")}: <output data-testid="queue-agent-printed">{printedByAgent}</output>
        </span>
      </fieldset>
      {done && (
        <p className="message" role="status" data-testid="queue-done">
          {done}
        </p>
      )}
      <ErrorLine failure={failure ?? list.failure ?? summary.failure} />
      {!list.loading && items.length === 0 && !list.failure && <p data-testid="queue-empty">{t("queue.empty")}</p>}
      {items.length > 0 && (
        <table className="list-table" data-testid="queue-table">
          <thead>
            <tr>
              {["queue.id", "queue.kind", "queue.printer", "queue.center", "queue.status", "queue.attempts", "queue.error", "queue.dateTime", ""].map((h, i) => (
                <th key={i}>{h ? t(h) : ""}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {items.map((j) => {
              const st = String(j.status ?? "");
              return (
                <tr key={String(j.id)} data-testid="queue-job" data-id={String(j.id)} data-status={st}>
                  <td>{String(j.id)}</td>
                  <td>{String(j.kind ?? "")}</td>
                  <td>{String(j.printerTxt ?? "")}</td>
                  <td>{String(j.centerTxt ?? "")}</td>
                  <td data-testid="queue-job-status">{t(`queue.status.${st}`)}</td>
                  <td>{String(j.attempts ?? 0)}</td>
                  <td data-testid="queue-job-error">{shownError(String(j.errorTxt ?? ""))}</td>
                  <td>{String(j.dateTime ?? "").slice(0, 19)}</td>
                  <td>
                    {st !== "Cancelled" && st !== "Printed" && (
                      <button type="button" className="secondary" data-testid="queue-cancel" disabled={!canPrint} onClick={() => void act(`${QUEUE}/${j.id}/status`, { status: "Cancelled" }, "printQueue.cancelled")}>
                        {t("queue.cancel")}
                      </button>
                    )}
                    {(st === "Failed" || st === "Cancelled" || st === "Printing") && (
                      <button type="button" data-testid="queue-retry" disabled={!canPrint} onClick={() => void act(`${QUEUE}/${j.id}/retry`, undefined, "toast.updated")}>
                        {t("queue.retry")}
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </section>
  );
}
