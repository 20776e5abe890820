import { useEffect, useRef, useState } from "react";
import { capabilityHeld } from "../menu/access";
import { PRINTING_CODES } from "../i18n/printingMessages";
import { t } from "../i18n/translate";
import { childRowsTab } from "./childRows";
import { ErrorLine, Failure, listPage, ListScreenConfig, Row, useReply } from "./ListScreen";
import { suggestedCode } from "./posCampaignPages";
import { pickers, recordPicker } from "./recordPickers";
import { callReply } from "./salesDeliveryPages";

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

const POLL_MS = 5000;
const STATUSES = ["Queued", "Printing", "Printed", "Failed", "Cancelled"];
const SUMS = ["queued", "printing", "printed", "failed", "cancelled"];
const AGENT_KEY = "qorvan.printAgent";

const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// What a job prints: one block per copy, each with its kind's badge; a
// document shows its own HTML, anything else its text.
export function printJobHtml(job: Row): string {
  const kind = String(job.kind ?? "");
  const copies = Math.max(1, Number(job.copies ?? 1));
  let body = `<pre>${escapeHtml(String(job.payload ?? ""))}</pre>`;
  let title = kind;
  if (kind === "Document") {
    try {
      const doc = JSON.parse(String(job.payload ?? "{}")) as Row;
      body = String(doc.html ?? "");
      title = String(doc.title ?? kind);
    } catch {
      // a payload that is not the document form prints as text
    }
  }
  const block = `<section class="print-block"><span class="badge">${escapeHtml(kind.toUpperCase())}</span>${body}</section>`;
  return `<!doctype html><html><head><title>${escapeHtml(title)}</title></head><body>${Array(copies).fill(block).join("")}</body></html>`;
}

// The print window; a page that set window.qorvanPrintSink (a recording
// stand-in) gets the HTML instead.
function printInWindow(html: string) {
  const sink = (window as unknown as { qorvanPrintSink?: (html: string) => void }).qorvanPrintSink;
  if (sink) return sink(html);
  const w = window.open("", "_blank");
  if (!w) throw new Error("print window blocked");
  w.document.write(html);
  w.document.close();
  w.print();
  w.close();
}

interface AgentSettings {
  on: boolean;
  agentId: string;
  mode: string;
}

function loadAgent(): AgentSettings {
  try {
    const s = JSON.parse(localStorage.getItem(AGENT_KEY) ?? "{}") as Partial<AgentSettings>;
    return { on: false, agentId: s.agentId || `browser-${Math.random().toString(36).slice(2, 8)}`, mode: s.mode || "browser" };
  } catch {
    return { on: false, agentId: "browser", mode: "browser" };
  }
}

export function PrintQueuePage() {
  const [tick, setTick] = useState(0);
  const [status, setStatus] = useState("");
  const [pendingOnly, setPendingOnly] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [agent, setAgent] = useState<AgentSettings>(loadAgent);
  const [printedByAgent, setPrintedByAgent] = useState(0);
  const running = useRef(false);
  const q = new URLSearchParams();
  if (status) q.set("status", status);
  if (pendingOnly) q.set("pendingOnly", "1");
  const list = useReply(`${QUEUE}?${q.toString()}`, tick, PRINTING_CODES);
  const summary = useReply(`${QUEUE}/summary`, tick, PRINTING_CODES);
  const items = Array.isArray(list.body?.items) ? (list.body!.items as Row[]) : [];
  const sums = (summary.body?.summary ?? {}) as Row;
  const canPrint = capabilityHeld("canPrint");

  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), POLL_MS);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    localStorage.setItem(AGENT_KEY, JSON.stringify({ agentId: agent.agentId, mode: agent.mode }));
  }, [agent.agentId, agent.mode]);

  // One agent cycle on every tick while the agent is on.
  useEffect(() => {
    if (!agent.on || !canPrint || running.current) return;
    running.current = true;
    void (async () => {
      try {
        const claimed = await callReply(`${QUEUE}/claim`, { method: "POST", body: JSON.stringify({ agentId: agent.agentId, limit: 5 }) }, PRINTING_CODES);
        if ("failure" in claimed) return setFailure(claimed.failure);
        const jobs = Array.isArray(claimed.body.items) ? (claimed.body.items as Row[]) : [];
        const agentId = String(claimed.body.agentId ?? agent.agentId);
        for (const job of jobs) {
          let report: Row = { agentId };
          try {
            printInWindow(printJobHtml(job));
          } catch (e) {
            report = { agentId, ok: false, errorTxt: String((e as Error).message ?? e).slice(0, 200) };
          }
          const done = await callReply(`${QUEUE}/${job.id}/complete`, { method: "POST", body: JSON.stringify(report) }, PRINTING_CODES);
          if ("failure" in done) setFailure(done.failure);
          else if (report.ok !== false) setPrintedByAgent((n) => n + 1);
        }
        if (jobs.length > 0) setTick((n) => n + 1);
      } finally {
        running.current = false;
      }
    })();
  }, [tick, agent.on, agent.agentId, canPrint]);

  async function act(path: string, body?: Row) {
    setFailure(null);
    const r = await callReply(path, { method: "POST", ...(body ? { body: JSON.stringify(body) } : {}) }, PRINTING_CODES);
    if ("failure" in r) setFailure(r.failure);
    setTick((n) => n + 1);
  }

  return (
    <section className="list-screen" data-testid="print-queue" data-loading={list.loading}>
      <div className="list-toolbar">
        <select name="status" value={status} onChange={(e) => setStatus(e.target.value)}>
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
        <button type="button" className="secondary" data-testid="queue-refresh" onClick={() => setTick((n) => n + 1)}>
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
      {canPrint && (
        <fieldset className="actions" data-testid="queue-agent">
          <legend>{t("queue.agent")}</legend>
          <label className="field">
            <input type="checkbox" name="agentOn" data-testid="queue-agent-on" checked={agent.on} onChange={(e) => setAgent({ ...agent, on: e.target.checked })} />
            <span>{t("queue.agentOn")}</span>
          </label>
          <label className="field">
            <span>{t("queue.agentId")}</span>
            <input name="agentId" value={agent.agentId} onChange={(e) => setAgent({ ...agent, agentId: e.target.value })} />
          </label>
          <label className="field">
            <span>{t("queue.agentMode")}</span>
            <select name="agentMode" value={agent.mode} onChange={(e) => setAgent({ ...agent, mode: e.target.value })}>
              <option value="browser">{t("queue.mode.browser")}</option>
            </select>
          </label>
          <span>
            {t("queue.agentPrinted")}: <output data-testid="queue-agent-printed">{printedByAgent}</output>
          </span>
        </fieldset>
      )}
      <ErrorLine failure={failure ?? list.failure} />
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
                  <td>{String(j.errorTxt ?? "")}</td>
                  <td>{String(j.dateTime ?? "").slice(0, 19)}</td>
                  <td>
                    {st !== "Cancelled" && st !== "Printed" && (
                      <button type="button" className="secondary" data-testid="queue-cancel" onClick={() => void act(`${QUEUE}/${j.id}/status`, { status: "Cancelled", errorTxt: "" })}>
                        {t("queue.cancel")}
                      </button>
                    )}
                    {(st === "Failed" || st === "Cancelled" || st === "Printing") && (
                      <button type="button" data-testid="queue-retry" onClick={() => void act(`${QUEUE}/${j.id}/retry`)}>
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
