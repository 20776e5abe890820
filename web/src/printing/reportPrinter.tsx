import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { loadDisplaySettings, saveDisplaySettings } from "../i18n/systemSettings";
import { t } from "../i18n/translate";
import { branchPrintSettings } from "./output";

// This device's page printer: the A4 printer its reports and documents go
// to, one of the installation's printers by name, or none (the default
// printer, the branch's printer for documents).
export function ReportPrinterChoice() {
  const [printers, setPrinters] = useState<{ id: number; txt: string }[]>([]);
  const [chosen, setChosen] = useState(String(loadDisplaySettings().reportsA4PrinterId ?? ""));
  const [receiptPrinter, setReceiptPrinter] = useState<number | null>(null);
  useEffect(() => {
    void branchPrintSettings().then((s) => setReceiptPrinter(Math.trunc(Number(String(s["pos.cashierPrinterId"] ?? "").trim())) || 0));
  }, []);
  useEffect(() => {
    let live = true;
    void apiRequest("/v1/printers?page=1&pageSize=500&all=true")
      .then(async (res) => (res.ok ? (((await readBody(res))?.items as Record<string, unknown>[]) ?? []) : []))
      .catch(() => [])
      .then((items) => live && setPrinters(items.map((p) => ({ id: Number(p.id), txt: String(p.txt ?? "") })).filter((p) => p.id > 0)));
    return () => {
      live = false;
    };
  }, []);
  return (
    <div className="card" data-testid="settings-report-printer">
      <label className="field">
        <span>{t("settings.reportsA4PrinterId")}</span>
        <select
          name="reportsA4PrinterId"
          value={chosen}
          onChange={(e) => {
            setChosen(e.target.value);
            saveDisplaySettings({ reportsA4PrinterId: Number(e.target.value) || null });
          }}
        >
          <option value="">{t("settings.reportsA4PrinterNone")}</option>
          {printers.map((p) => (
            <option key={p.id} value={String(p.id)}>
              {p.txt}
            </option>
          ))}
        </select>
      </label>
      {/* The branch's receipt printer: the till's receipts and, where this
          device chose no page printer, its documents go to it. It is given
          to the branch with its set-up, not written from a screen. */}
      <label className="field">
        <span>{t("settings.branchReceiptPrinter")}</span>
        <output name="pos.cashierPrinterId" data-testid="settings-branch-receipt-printer" data-printer={receiptPrinter ?? ""}>
          {receiptPrinter === null ? "" : receiptPrinter > 0 ? (printers.find((p) => p.id === receiptPrinter)?.txt ?? `#${receiptPrinter}`) : t("print.err.printerRequired")}
        </output>
      </label>
    </div>
  );
}
