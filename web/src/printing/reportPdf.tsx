import { useRef, useState } from "react";
import { apiRequest } from "../api/request";
import { shellHost } from "../bridge/runtime";
import { currentLanguage, t } from "../i18n/translate";
import { serverMessageKey } from "../i18n/serverMessages";
import { ErrorLine, Failure, failureOf, offline } from "../screens/ListScreen";
import { printBranding } from "./branding";
import { PRINT_CODES } from "./codes";
import { openPdf, printPdf } from "./output";

// A report screen's PDF: the report configuration made of what the screen
// shows (its title, the filters as set, the figures above the table, the
// table's columns, rows and totals), rendered by the report engine.

export interface ReportConfig {
  meta: { title: string; subtitle?: string; company?: string };
  table: { columns: { key: string; label: string }[]; rows: Record<string, string>[]; totals?: Record<string, string> };
  pageSize: "A4" | "A5";
  locale: "ar" | "en";
}

const cellText = (el: Element) => (el.textContent ?? "").replace(/\s+/g, " ").trim();

// The filters the screen was run with, as "label: value".
function filtersOf(screen: Element): string[] {
  const out: string[] = [];
  for (const label of Array.from(screen.querySelectorAll("form label.field"))) {
    const input = label.querySelector("input, select");
    const name = cellText(label.querySelector("span") ?? label);
    if (!input || !name) continue;
    let value = "";
    if (input instanceof HTMLSelectElement) value = input.value ? (input.selectedOptions[0]?.textContent ?? "").trim() : "";
    else if (input instanceof HTMLInputElement) value = input.type === "checkbox" ? (input.checked ? "✓" : "") : input.value.trim();
    if (value) out.push(`${name}: ${value}`);
  }
  return out;
}

// The report on a screen, or null when it shows no table.
export function reportConfigOf(screen: Element, title: string, company = "", lang = currentLanguage()): ReportConfig | null {
  const table = screen.querySelector("[data-testid=report-table]") ?? screen.querySelector("table");
  if (!table) return null;
  const heads = Array.from(table.querySelectorAll("thead tr:first-child th"));
  const columns = heads.map((th, i) => ({ key: `c${i}`, label: cellText(th) || " " }));
  const rowOf = (tr: Element) => Object.fromEntries(Array.from(tr.querySelectorAll("td, th")).map((td, i) => [`c${i}`, cellText(td)]));
  const rows = Array.from(table.querySelectorAll("tbody tr")).map(rowOf);
  const foot = table.querySelector("tfoot tr");
  const head = screen.querySelector(".report-head");
  // The pager's count of rows, the one total a report without a totals row shows.
  const count = cellText(screen.querySelector(".list-pager [data-testid]") ?? screen.ownerDocument.createElement("span")).split(" · ")[1] ?? "";
  const subtitle = [...filtersOf(screen), ...(head ? [cellText(head)] : []), count].filter(Boolean).join(" · ");
  return {
    meta: { title, ...(subtitle ? { subtitle } : {}), ...(company ? { company } : {}) },
    table: { columns, rows, ...(foot ? { totals: rowOf(foot) } : {}) },
    pageSize: "A4",
    locale: lang === "en" ? "en" : "ar",
  };
}

// Asks the engine for the PDF of a configuration: its bytes, or what the
// user reads.
export async function reportPdf(config: ReportConfig, fileName: string): Promise<{ bytes: Uint8Array } | { failure: Failure }> {
  try {
    const res = await apiRequest("/v1/reports/engine/pdf", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ config, fileName, locale: config.locale }),
    });
    if (!res.ok) return { failure: await failureOf(res, PRINT_CODES) };
    return { bytes: new Uint8Array(await res.arrayBuffer()) };
  } catch {
    return { failure: offline() };
  }
}

// A print error of the desktop shell or the page, as the user reads it.
export function printFailure(err: unknown, inShell: boolean): Failure | null {
  const code = err instanceof Error ? err.message : String(err ?? "");
  if (code === "printOpenedViewer") return null;
  if (code === "reportsPrinterWindowsNameMissing") return { text: t("reportEngine.reportsPrinterWindowsNameMissing"), detail: "" };
  if (code === "printFailed") return inShell ? { text: t("reportEngine.printFailed"), detail: "" } : null;
  return { text: t(serverMessageKey(code)), detail: "" };
}

const fileNameOf = (title: string) => `${title.replace(/[\\/:*?"<>|]+/g, " ").trim() || "qorvan-report"}.pdf`;

// The PDF and print actions of a report screen; they read the screen they
// stand in when pressed.
export function ReportPdfActions() {
  const ref = useRef<HTMLSpanElement>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [info, setInfo] = useState("");
  async function make(print: boolean) {
    const screen = ref.current?.closest("[data-testid=screen]");
    if (!screen) return;
    setFailure(null);
    setInfo("");
    const title = cellText(screen.querySelector(".screen-toolbar h1") ?? screen) || "Report";
    const config = reportConfigOf(screen, title, (await printBranding()).company);
    if (!config || config.table.rows.length === 0) return setFailure({ text: t("reportEngine.noRows"), detail: "" });
    setBusy(true);
    const r = await reportPdf(config, fileNameOf(title));
    if ("failure" in r) {
      setBusy(false);
      return setFailure(r.failure);
    }
    try {
      if (print) await printPdf(r.bytes, fileNameOf(title));
      else openPdf(r.bytes, fileNameOf(title));
    } catch (err) {
      const code = err instanceof Error ? err.message : "";
      if (code === "printOpenedViewer") setInfo(t("reportEngine.printOpenedViewer"));
      setFailure(printFailure(err, !!shellHost()));
    }
    setBusy(false);
  }
  return (
    <span ref={ref} className="report-pdf-actions" data-testid="report-pdf-actions" data-busy={busy}>
      <button type="button" className="secondary" data-testid="report-pdf" disabled={busy} onClick={() => void make(false)}>
        {t("report.pdf")}
      </button>
      <button type="button" className="secondary" data-testid="report-pdf-print" disabled={busy} onClick={() => void make(true)}>
        {t("report.printPdf")}
      </button>
      {info && <span className="message">{info}</span>}
      <ErrorLine failure={failure} />
    </span>
  );
}

// The menu entries whose screens are reports.
export function isReportScreen(entry: string): boolean {
  return entry.startsWith("report-") || entry.includes("-report-") || entry.endsWith("-report") || REPORT_ENTRIES.has(entry);
}
const REPORT_ENTRIES = new Set(["trial-balance", "account-statement", "foreign-currency-balances", "stock-movement-list"]);
