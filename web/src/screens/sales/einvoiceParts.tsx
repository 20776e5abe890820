// The e-invoice parts of the sales screens, each one self-contained: the
// list column (status word and its note, translated), the retry of one
// posted document, the flush of the pending ones, the list of pending sales
// invoices and the badge of the ZATCA phase-2 engine. `area` is the path of
// the document kind: "sales-invoices", "sales-returns" or "sales-debit-notes".
import { ComponentType, useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { t } from "../../i18n/translate";
import { EINVOICE_CODES } from "../../i18n/einvoiceScreenMessages";
import { Column, ErrorLine, Failure, failureOf, offline, Row } from "../ListScreen";
import { readListReply } from "../listQuery";

export type EInvoiceArea = "sales-invoices" | "sales-returns" | "sales-debit-notes";

const RETRYABLE = ["Pending", "Submitted", "Rejected"];

export const eInvoiceStatusText = (s: unknown) => t(`einvoice.status.${String(s || "None").toLowerCase()}`);

// A stored note is a code, or a code, a colon and the authority's detail.
export function eInvoiceNoteText(note: unknown): string {
  const text = String(note ?? "").trim();
  if (!text) return "";
  const code = text.split(":")[0];
  if (code === "zatcaPhase2Pending") return `${t("einvoice.engine")}: ${t(`einvoice.engine.${text.slice(code.length + 1)}`)}`;
  const key = EINVOICE_CODES[code];
  return key ? t(key) : text;
}

export const eInvoiceCell = (r: Row) => {
  const note = eInvoiceNoteText(r.eInvoiceError);
  return note ? `${eInvoiceStatusText(r.eInvoiceStatus)} — ${note}` : eInvoiceStatusText(r.eInvoiceStatus);
};

export const eInvoiceColumn: Column = { key: "eInvoiceStatus", label: "einvoice.column", show: eInvoiceCell };

export const eInvoiceRetryable = (r: Row | null) =>
  !!r &&
  String(r.status ?? "")
    .trim()
    .toLowerCase() === "posted" &&
  RETRYABLE.includes(String(r.eInvoiceStatus ?? "").trim());

async function post(path: string, body?: unknown): Promise<{ body: Row } | { failure: Failure }> {
  try {
    const res = await apiRequest(path, body === undefined ? { method: "POST" } : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    if (!res.ok) return { failure: await failureOf(res, EINVOICE_CODES) };
    return { body: ((await readBody(res)) as Row) ?? {} };
  } catch {
    return { failure: offline() };
  }
}

// Resends the selected posted document; disabled for any other.
export function EInvoiceRetryButton({ area, row, onDone }: { area: EInvoiceArea; row: Row | null; onDone: (item: Row) => void }) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const retry = async () => {
    if (!row) return;
    setBusy(true);
    setFailure(null);
    const r = await post(`/v1/${area}/${Number(row.id)}/e-invoice/retry`);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    onDone((r.body.item as Row) ?? {});
  };
  return (
    <span className="einvoice-retry">
      <button type="button" className="secondary" data-testid="einvoice-retry" disabled={busy || !eInvoiceRetryable(row)} onClick={() => void retry()}>
        {t("einvoice.retry")}
      </button>
      <ErrorLine failure={failure} />
    </span>
  );
}

// Sends the pending documents of the kind, and says how many went through.
export function EInvoiceFlushButton({ area, onDone }: { area: EInvoiceArea; onDone: () => void }) {
  const [busy, setBusy] = useState(false);
  const [counts, setCounts] = useState<{ ok: number; fail: number } | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const flush = async () => {
    setBusy(true);
    setFailure(null);
    const r = await post(`/v1/${area}/e-invoice/flush`, {});
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setCounts({ ok: Number(r.body.okCount ?? 0), fail: Number(r.body.failCount ?? 0) });
    onDone();
  };
  return (
    <span className="einvoice-flush">
      <button type="button" className="secondary" data-testid="einvoice-flush" disabled={busy} onClick={() => void flush()}>
        {t("einvoice.flush")}
      </button>
      {counts && (
        <span data-testid="einvoice-flushed" data-ok={counts.ok} data-fail={counts.fail}>
          {t("einvoice.flushed").replace("{ok}", String(counts.ok)).replace("{fail}", String(counts.fail))}
        </span>
      )}
      <ErrorLine failure={failure} />
    </span>
  );
}

async function getJSON(path: string): Promise<Row | Failure> {
  try {
    const res = await apiRequest(path);
    if (!res.ok) return await failureOf(res, EINVOICE_CODES);
    return ((await readBody(res)) as Row) ?? {};
  } catch {
    return offline();
  }
}
const isFailure = (v: Row | Failure): v is Failure => typeof (v as Failure).text === "string" && typeof (v as Failure).detail === "string";

// The newest pending sales invoices; reread whenever `version` changes.
export function EInvoicePendingList({ version = 0 }: { version?: number }) {
  const [items, setItems] = useState<Row[] | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  useEffect(() => {
    let live = true;
    void getJSON("/v1/sales-invoices/e-invoice/pending").then((r) => {
      if (!live) return;
      if (isFailure(r)) return setFailure(r);
      setFailure(null);
      setItems(Array.isArray(r.items) ? (r.items as Row[]) : []);
    });
    return () => {
      live = false;
    };
  }, [version]);
  return (
    <details className="einvoice-pending" data-testid="einvoice-pending">
      <summary>
        {t("einvoice.pending")} ({items?.length ?? 0})
      </summary>
      <ErrorLine failure={failure} />
      {items && items.length === 0 && <p>{t("einvoice.pendingEmpty")}</p>}
      {items && items.length > 0 && (
        <table className="list-table">
          <thead>
            <tr>
              <th>{t("sales.documentNo")}</th>
              <th>{t("einvoice.provider")}</th>
              <th>{t("einvoice.column")}</th>
              <th>{t("sales.netTotal")}</th>
            </tr>
          </thead>
          <tbody>
            {items.map((r) => (
              <tr key={String(r.id)} data-testid="einvoice-pending-row" data-id={String(r.id)}>
                <td>{String(r.documentNo ?? "")}</td>
                <td>{String(r.provider ?? "")}</td>
                <td data-status={String(r.eInvoiceStatus ?? "")}>{eInvoiceCell(r)}</td>
                <td>{String(r.netTotal ?? "")}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </details>
  );
}

// Saudi Arabia's dialling code: a branch there reports to ZATCA.
const SAUDI_DIAL_CODE = 966;

// The ZATCA engine concerns a company with a branch that reports to ZATCA
// or lies in Saudi Arabia; an Egyptian shop never meets it.
export const zatcaApplies = (branches: Row[]) =>
  branches.some(
    (b) =>
      String(b.eInvoiceProvider ?? "")
        .trim()
        .toUpperCase() === "ZATCA" || Number(b.countryValue) === SAUDI_DIAL_CODE,
  );

// Whether the company's branches make the ZATCA engine theirs; null until
// the branches are read (a failed read counts as no).
function useZatcaApplies(): boolean | null {
  const [applies, setApplies] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void getJSON("/v1/branches?page=1&pageSize=500").then((r) => live && setApplies(!isFailure(r) && zatcaApplies(readListReply<Row>(r).items)));
    return () => {
      live = false;
    };
  }, []);
  return applies;
}

// The ZATCA phase-2 engine's readiness, as a small badge, where ZATCA
// applies; data-zatca on the wrapper says what was decided.
export function EInvoiceEngineBadge() {
  const applies = useZatcaApplies();
  const [item, setItem] = useState<Row | null>(null);
  useEffect(() => {
    if (!applies) return;
    let live = true;
    void getJSON("/v1/e-invoice/engine-status").then((r) => live && !isFailure(r) && setItem((r.item as Row) ?? null));
    return () => {
      live = false;
    };
  }, [applies]);
  if (applies === null) return null;
  if (!applies || !item) return <span hidden data-testid="einvoice-engine-checked" data-zatca={String(applies)} />;
  const word = String(item.zatcaPhase2Status ?? "");
  return (
    <span className={`badge einvoice-engine ${word === "ready" ? "ok" : ""}`} data-testid="einvoice-engine" data-status={word}>
      {t("einvoice.engine")}: {t(`einvoice.engine.${word}`)}
      {item.zatcaPhase2DryRun === true ? ` (${t("einvoice.dryRun")})` : ""}
    </span>
  );
}

// The parts a list screen's toolbar carries.
export function EInvoiceToolbar({ area, selected, onChanged }: { area: EInvoiceArea; selected: Row | null; onChanged: () => void }) {
  const [version, setVersion] = useState(0);
  const changed = () => {
    setVersion((v) => v + 1);
    onChanged();
  };
  return (
    <div className="einvoice-toolbar" data-testid="einvoice-toolbar">
      <EInvoiceEngineBadge />
      <EInvoiceRetryButton area={area} row={selected} onDone={changed} />
      <EInvoiceFlushButton area={area} onDone={changed} />
      {area === "sales-invoices" && <EInvoicePendingList version={version} />}
    </div>
  );
}

// A list screen without a selection of its own to hand on: the badge and the
// flush above it; the retry sits in the document's detail.
export function withEInvoiceBar<P extends object>(area: EInvoiceArea, Page: ComponentType<P>) {
  return function WithEInvoiceBar(props: P) {
    return (
      <>
        <div className="einvoice-toolbar" data-testid="einvoice-toolbar">
          <EInvoiceEngineBadge />
          <EInvoiceFlushButton area={area} onDone={() => undefined} />
        </div>
        <Page {...props} />
      </>
    );
  };
}
