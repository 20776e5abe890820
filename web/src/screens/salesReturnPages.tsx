import { FormEvent, useMemo, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { ErrorLine, Failure, failureOf, ListScreenConfig, listPage, offline, Row, SaveActions, useReply } from "./ListScreen";
import { documentDialog, EditScope, useDraftEdit } from "./documentDialog";
import { useDraft } from "./editorDrafts";
import { money, num } from "./documentInputs";
import { readListReply } from "./listQuery";
import { eInvoiceCell, eInvoiceColumn, eInvoiceRetryable, EInvoiceRetryButton, withEInvoiceBar } from "./einvoiceParts";

// Codes of the return and debit note routes and their translation keys.
const CREDIT_CODES: Record<string, string> = Object.fromEntries(
  [
    "invalidStatus",
    "linesRequired",
    "invalidSalesInvoice",
    "sourceInvoiceNotPosted",
    "customerMismatch",
    "invalidTotal",
    "invalidLine",
    "warehouseRequired",
    "qtyExceedsRemaining",
    "documentLocked",
    "concurrentModification",
    "customerRequired",
    "invalidCustomer",
    "customerAccountRequired",
    "revenueAccountRequired",
    "inventoryAccountRequired",
    "taxAccountRequired",
    "journalUnbalanced",
    "journalAmountRequired",
    "insufficientStock",
    "invalidQty",
    "eInvoiceBlocksUnpost",
  ].map((c) => [c, `salesCredit.err.${c}`]),
);

// The two documents: their route, their texts and whether they take goods back.
interface CreditKind {
  path: string;
  key: "return" | "debitNote";
  returnsGoods: boolean;
}
const RETURN: CreditKind = { path: "/v1/sales-returns", key: "return", returnsGoods: true };
const DEBIT_NOTE: CreditKind = { path: "/v1/sales-debit-notes", key: "debitNote", returnsGoods: false };

interface LineForm {
  itemId: number | null;
  itemTxt: string;
  qty: string;
  conversionRate: number;
  unitPrice: string;
  reason: string;
}
const blankLine = (): LineForm => ({ itemId: null, itemTxt: "", qty: "1", conversionRate: 1, unitPrice: "", reason: "" });
const lineOf = (l: Row): LineForm => ({
  itemId: Number(l.itemId) > 0 ? Number(l.itemId) : null,
  itemTxt: String(l.itemTxt ?? ""),
  qty: String(l.qty ?? ""),
  conversionRate: Number(l.conversionRate) > 0 ? Number(l.conversionRate) : 1,
  unitPrice: String(l.unitPrice ?? ""),
  reason: String(l.reason ?? ""),
});
const statusText = (s: unknown) => t(`salesCredit.status.${String(s ?? "Draft").toLowerCase()}`);
const isDraft = (r: Row | null) => !!r && String(r.status ?? "Draft") === "Draft";

interface PostedInvoice {
  id: number;
  label: string;
  row: Row;
}

// Posted sales invoices, the ones a document may correct.
function usePostedInvoices(): PostedInvoice[] {
  const { body } = useReply("/v1/sales-invoices?status=Posted&sortBy=id&sortDir=desc&page=1&pageSize=500", 0);
  return useMemo(
    () =>
      (body ? readListReply<Row>(body).items : []).map((r) => ({
        id: Number(r.id),
        label: [r.documentNo, r.customerTxt].filter((x) => x !== undefined && x !== null && x !== "").join(" - "),
        row: r,
      })),
    [body],
  );
}

// The editor of a new document or of a draft: the invoice it corrects, the
// totals and the lines. A return's lines come from what the invoice still
// has to return.
function CreditEditor({ kind, doc, onDone, onCancel }: { kind: CreditKind; doc: Row | null; onDone: (saved: Row) => void; onCancel: () => void }) {
  const invoices = usePostedInvoices();
  const [head, setHead] = useDraft("head", () => ({
    documentNo: String(doc?.documentNo ?? ""),
    invoiceId: doc?.originalSalesInvoiceId ? String(doc.originalSalesInvoiceId) : "",
    customerId: Number(doc?.customerId) || 0,
    branchId: Number(doc?.branchId) || 0,
    warehouseId: Number(doc?.warehouseId) || 0,
    discountTotal: String(doc?.discountTotal ?? "0"),
    taxTotal: String(doc?.taxTotal ?? "0"),
    notes: String(doc?.notes ?? ""),
  }));
  const [lines, setLines] = useDraft<LineForm[]>("lines", () => {
    const stored = Array.isArray(doc?.lines) ? (doc!.lines as Row[]).map(lineOf) : [];
    return stored.length > 0 || kind.returnsGoods ? stored : [blankLine()];
  });
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const setLine = (i: number, patch: Partial<LineForm>) => setLines((ls) => ls.map((l, k) => (k === i ? { ...l, ...patch } : l)));
  const subtotal = lines.reduce((s, l) => s + (num(l.qty) || 0) * (num(l.unitPrice) || 0), 0);
  const net = subtotal - (num(head.discountTotal) || 0) + (num(head.taxTotal) || 0);

  async function chooseInvoice(value: string) {
    const chosen = invoices.find((i) => String(i.id) === value);
    const ids = {
      customerId: Number(chosen?.row.customerId) || 0,
      branchId: Number(chosen?.row.branchId) || 0,
      warehouseId: Number(chosen?.row.warehouseId) || 0,
    };
    setHead((h) => ({ ...h, invoiceId: value, ...ids }));
    setFailure(null);
    if (!kind.returnsGoods || !value) return;
    try {
      const res = await apiRequest(`${RETURN.path}/from-invoice/${value}`);
      if (!res.ok) return setFailure(await failureOf(res, CREDIT_CODES));
      const item = ((await readBody(res))?.item as Row) ?? {};
      setHead((h) => ({
        ...h,
        customerId: Number(item.customerId) || h.customerId,
        branchId: Number(item.branchId) || h.branchId,
        warehouseId: Number(item.warehouseId) || h.warehouseId,
      }));
      setLines((Array.isArray(item.lines) ? (item.lines as Row[]) : []).map(lineOf));
    } catch {
      setFailure(offline());
    }
  }

  async function save(e: FormEvent) {
    e.preventDefault();
    // A debit note posts for a customer and an amount: it asks for both
    // before the round trip.
    if (kind.key === "debitNote") {
      const missing = !head.customerId ? "customerRequired" : !(Math.round(net * 1e6) > 0) ? "amountRequired" : "";
      if (missing) return setFailure({ text: t(`salesCredit.err.${missing}`), detail: "" });
    }
    setBusy(true);
    setFailure(null);
    const body = {
      documentNo: head.documentNo.trim(),
      originalSalesInvoiceId: Number(head.invoiceId) || null,
      customerId: head.customerId || null,
      branchId: head.branchId || null,
      warehouseId: head.warehouseId || null,
      discountTotal: num(head.discountTotal),
      taxTotal: num(head.taxTotal),
      notes: head.notes,
      lines: lines.map((l) => ({
        itemId: l.itemId,
        itemTxt: l.itemTxt,
        qty: num(l.qty),
        ...(kind.returnsGoods ? { conversionRate: l.conversionRate } : {}),
        unitPrice: num(l.unitPrice),
        reason: l.reason,
      })),
    };
    try {
      const res = await apiRequest(doc ? `${kind.path}/${doc.id}` : kind.path, {
        method: doc ? "PUT" : "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      if (!res.ok) return setFailure(await failureOf(res, CREDIT_CODES));
      onDone(((await readBody(res))?.item as Row) ?? {});
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="credit-editor">
      <form className="card dialog wide" onSubmit={save}>
        <h2>{t(`salesCredit.${kind.key}.${doc ? "editTitle" : "newTitle"}`)}</h2>
        <div className="field-row">
          <label className="field">
            <span>{t("salesCredit.documentNo")}</span>
            <input name="documentNo" value={head.documentNo} placeholder={t("salesCredit.autoNumber")} onChange={(e) => setHead({ ...head, documentNo: e.target.value })} />
          </label>
          <label className="field">
            <span>{t("salesCredit.invoice")}</span>
            <select name="originalSalesInvoiceId" value={head.invoiceId} onChange={(e) => void chooseInvoice(e.target.value)}>
              <option value="">—</option>
              {invoices.map((i) => (
                <option key={i.id} value={i.id}>
                  {i.label}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>{t("salesCredit.discountTotal")}</span>
            <input name="discountTotal" type="number" step="any" min="0" value={head.discountTotal} onChange={(e) => setHead({ ...head, discountTotal: e.target.value })} />
          </label>
          <label className="field">
            <span>{t("salesCredit.taxTotal")}</span>
            <input name="taxTotal" type="number" step="any" min="0" value={head.taxTotal} onChange={(e) => setHead({ ...head, taxTotal: e.target.value })} />
          </label>
          <label className="field">
            <span>{t("field.notes")}</span>
            <input name="notes" value={head.notes} onChange={(e) => setHead({ ...head, notes: e.target.value })} />
          </label>
        </div>
        <table className="list-table" data-testid="credit-lines">
          <thead>
            <tr>
              <th>{t("salesCredit.item")}</th>
              <th>{t("salesCredit.qty")}</th>
              <th>{t("salesCredit.unitPrice")}</th>
              <th>{t("salesCredit.reason")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {lines.map((l, i) => (
              <tr key={i} data-line={i}>
                <td>
                  <input name="itemTxt" value={l.itemTxt} readOnly={l.itemId !== null} onChange={(e) => setLine(i, { itemTxt: e.target.value })} />
                </td>
                <td>
                  <input name="qty" type="number" step="any" min="0" value={l.qty} onChange={(e) => setLine(i, { qty: e.target.value })} />
                </td>
                <td>
                  <input name="unitPrice" type="number" step="any" min="0" value={l.unitPrice} onChange={(e) => setLine(i, { unitPrice: e.target.value })} />
                </td>
                <td>
                  <input name="reason" value={l.reason} onChange={(e) => setLine(i, { reason: e.target.value })} />
                </td>
                <td>
                  <button type="button" className="secondary" onClick={() => setLines((ls) => ls.filter((_, k) => k !== i))}>
                    {t("salesCredit.removeLine")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
          <tfoot>
            <tr>
              <td>
                <button type="button" className="secondary" data-testid="credit-add-line" onClick={() => setLines((ls) => [...ls, blankLine()])}>
                  {t("salesCredit.addLine")}
                </button>
              </td>
              <td colSpan={2}>{t("salesCredit.netTotal")}</td>
              <td data-testid="credit-editor-total">{money(net)}</td>
              <td />
            </tr>
          </tfoot>
        </table>
        <SaveActions failure={failure} busy={busy} onCancel={onCancel} testId="credit-save" />
      </form>
    </div>
  );
}

// One document with its lines; a draft is edited, posted or cancelled here,
// a posted one taken back to draft.
function CreditDetail({ kind, id, onClose }: { kind: CreditKind; id: number; onClose: () => void }) {
  const [tick, setTick] = useState(0);
  const { body, failure, setFailure } = useReply(`${kind.path}/${id}`, tick, CREDIT_CODES);
  // Posting and cancel answer the document as it now stands.
  const [stepped, setStepped] = useState<Row | null>(null);
  const doc = stepped ?? ((body?.item as Row) ?? null);
  const edit = useDraftEdit(() => {
    setStepped(null);
    setTick((n) => n + 1);
  });
  const [busy, setBusy] = useState(false);

  async function step(verb: "post" | "cancel" | "unpost") {
    setBusy(true);
    setFailure(null);
    try {
      const res = await apiRequest(`${kind.path}/${id}/${verb}`, { method: "POST" });
      if (!res.ok) return setFailure(await failureOf(res, CREDIT_CODES));
      const reply = await readBody(res);
      setStepped((reply?.item as Row) ?? doc);
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
  }

  const lines = Array.isArray(doc?.lines) ? (doc!.lines as Row[]) : [];
  const status = String(doc?.status ?? "");
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="credit-detail" data-status={status}>
      <div className="card dialog wide">
        <h2>
          {t(`salesCredit.${kind.key}.detailTitle`)} {String(doc?.documentNo ?? "")}
        </h2>
        {doc && (
          <dl className="journal-head">
            <dt>{t("salesCredit.status")}</dt>
            <dd data-testid="credit-status">{statusText(doc.status)}</dd>
            <dt>{t("salesCredit.eInvoiceStatus")}</dt>
            <dd data-testid="credit-einvoice">{eInvoiceCell(doc)}</dd>
            <dt>{t("field.notes")}</dt>
            <dd>{String(doc.notes ?? "")}</dd>
          </dl>
        )}
        <table className="list-table" data-testid="credit-detail-lines">
          <thead>
            <tr>
              <th>{t("salesCredit.item")}</th>
              <th>{t("salesCredit.qty")}</th>
              <th>{t("salesCredit.unitPrice")}</th>
              <th>{t("salesCredit.lineTotal")}</th>
            </tr>
          </thead>
          <tbody>
            {lines.map((l) => (
              <tr key={String(l.id)}>
                <td>{String(l.itemTxt ?? "")}</td>
                <td>{String(l.qty ?? "")}</td>
                <td>{money(l.unitPrice)}</td>
                <td>{money(l.lineTotal)}</td>
              </tr>
            ))}
          </tbody>
          {doc && (
            <tfoot>
              <tr>
                <td colSpan={3}>{t("salesCredit.taxTotal")}</td>
                <td>{money(doc.taxTotal)}</td>
              </tr>
              <tr>
                <td colSpan={3}>{t("salesCredit.netTotal")}</td>
                <td data-testid="credit-total">{money(doc.netTotal)}</td>
              </tr>
            </tfoot>
          )}
        </table>
        <ErrorLine failure={failure} />
        <div className="actions">
          {doc && eInvoiceRetryable(doc) && <EInvoiceRetryButton area={kind.key === "return" ? "sales-returns" : "sales-debit-notes"} row={doc} onDone={() => setTick((n) => n + 1)} />}
          {status === "Posted" && (
            <button type="button" className="secondary" data-testid="credit-unpost" disabled={busy} onClick={() => void step("unpost")}>
              {t("salesCredit.unpost")}
            </button>
          )}
          {status === "Draft" && (
            <>
              <button type="button" data-testid="credit-post" disabled={busy} onClick={() => void step("post")}>
                {t("salesCredit.post")}
              </button>
              <button type="button" className="secondary" data-testid="credit-cancel" disabled={busy} onClick={() => void step("cancel")}>
                {t("salesCredit.cancelDocument")}
              </button>
              <button type="button" className="secondary" data-testid="credit-edit" onClick={edit.open}>
                {t("list.edit")}
              </button>
            </>
          )}
          <button type="button" className="secondary" data-testid="credit-close" onClick={onClose}>
            {t("salesCredit.close")}
          </button>
        </div>
      </div>
      {edit.editing && doc && (
        <EditScope>
          <CreditEditor kind={kind} doc={doc} {...edit.editor} />
        </EditScope>
      )}
    </div>
  );
}

const dialogOf = (kind: CreditKind) =>
  documentDialog(
    (p) => <CreditEditor kind={kind} doc={null} {...p} />,
    (p) => <CreditDetail kind={kind} {...p} />,
  );

function configOf(kind: CreditKind, testId: string): ListScreenConfig {
  return {
    testId,
    path: kind.path,
    defaultSort: "id",
    defaultSortDir: "desc",
    columns: [
      { key: "documentNo", label: "salesCredit.documentNo", sort: "documentNo" },
      { key: "status", label: "salesCredit.status", sort: "status", show: (r: Row) => statusText(r.status) },
      { key: "netTotal", label: "salesCredit.netTotal", sort: "total", show: (r: Row) => money(r.netTotal) },
      eInvoiceColumn,
      { key: "notes", label: "field.notes" },
    ],
    fields: [],
    codes: CREDIT_CODES,
    editor: dialogOf(kind),
    canDelete: isDraft,
  };
}

// Sales returns: goods back from a posted invoice, into stock, credited.
export const SalesReturnsPage = withEInvoiceBar("sales-returns", listPage(configOf(RETURN, "sales-returns")));
// Sales debit notes: an extra charge on a posted invoice.
export const SalesDebitNotesPage = withEInvoiceBar("sales-debit-notes", listPage(configOf(DEBIT_NOTE, "sales-debit-notes")));
