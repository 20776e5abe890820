import { FormEvent, useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { ErrorLine, Failure, failureOf, ListScreenConfig, listPage, offline, Row, SaveActions } from "./ListScreen";
import { documentDialog, EditScope, useDraftEdit } from "./documentDialog";
import { useDraft } from "./editorDrafts";
import { readListReply } from "./listQuery";
import { num, Option, today } from "./documentInputs";
import { commonColumns, DocumentLines, PURCHASE_CODES, statusText } from "./purchasePages";
import { purchaseReturnTexts } from "../i18n/purchaseReturnMessages";
import { Facts } from "./salesDocParts";
import { documentsTab } from "./partyChildTabs";

const PATH = "/v1/purchase-returns";

// Codes of the return routes: their own texts, then those they share with
// the invoice screens.
export const RETURN_CODES: Record<string, string> = {
  ...PURCHASE_CODES,
  ...Object.fromEntries(
    Object.keys(purchaseReturnTexts(1))
      .filter((k) => k.startsWith("purchaseReturn.err."))
      .map((k) => [k.slice("purchaseReturn.err.".length), k]),
  ),
};

const isDraft = (r: Row | null) => !!r && String(r.status ?? "Draft") === "Draft";
const rowsOf = (v: unknown) => (Array.isArray(v) ? (v as Row[]) : []);

// A return's attachments: a draft or posted one takes every change, a
// cancelled one keeps them as they are.
const ReturnDocuments = documentsTab("purchase-return-documents", (p) => `${PATH}/${p.id}/documents`);

async function request(path: string, init: RequestInit = {}): Promise<{ item: Row } | { failure: Failure }> {
  try {
    const res = await apiRequest(path, init);
    if (!res.ok) return { failure: await failureOf(res, RETURN_CODES) };
    const body = await readBody(res);
    return { item: ((body?.item as Row) ?? {}) as Row };
  } catch {
    return { failure: offline() };
  }
}

// The posted invoices a return may start from.
function usePostedInvoices() {
  const [invoices, setInvoices] = useState<Option[]>([]);
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const res = await apiRequest("/v1/purchase-invoices?status=Posted&sortBy=id&sortDir=desc&page=1&pageSize=500");
        if (!res.ok) return;
        const rows = readListReply<Row>(await readBody(res)).items;
        if (live) setInvoices(rows.map((r) => ({ id: Number(r.id), label: [r.documentNo, r.vendorTxt].filter(Boolean).join(" - ") })));
      } catch {
        // No choices: the editor shows an empty list.
      }
    })();
    return () => {
      live = false;
    };
  }, []);
  return invoices;
}

interface LineForm {
  id: number;
  purchaseInvoiceLineId: number;
  label: string;
  remaining: number;
  qty: string;
}

// A new return starts from the source preview of a posted invoice; a draft
// is edited against the same preview, its own quantities filled in.
function ReturnEditor({ doc, onDone, onCancel }: { doc: Row | null; onDone: (saved: Row) => void; onCancel: () => void }) {
  const invoices = usePostedInvoices();
  const [invoiceId, setInvoiceId] = useDraft("invoiceId", doc?.purchaseInvoiceId ? String(doc.purchaseInvoiceId) : "");
  const [head, setHead] = useDraft("head", () => ({
    documentNo: String(doc?.documentNo ?? ""),
    docDate: String(doc?.docDate ?? today()).slice(0, 10),
    externalRef: String(doc?.externalRef ?? ""),
    creditNoteDate: String(doc?.creditNoteDate || today()).slice(0, 10),
    creditNoteReason: String(doc?.creditNoteReason ?? ""),
    notes: String(doc?.notes ?? ""),
    reopenPurchaseOrderQty: Boolean(doc?.reopenPurchaseOrderQty),
  }));
  const [source, setSource] = useDraft<Row | null>("source", null);
  const [lines, setLines] = useDraft<LineForm[]>("lines", []);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);

  async function preview(id: string) {
    setFailure(null);
    setSource(null);
    setLines([]);
    if (!id) return;
    const r = await request(`${PATH}/source/${id}`);
    if ("failure" in r) return setFailure(r.failure);
    const own = new Map(rowsOf(doc?.lines).map((l) => [Number(l.purchaseInvoiceLineId), l]));
    setSource(r.item);
    setLines(
      rowsOf(r.item.lines).map((l) => {
        const mine = own.get(Number(l.purchaseInvoiceLineId));
        return {
          id: mine ? Number(mine.id) : 0,
          purchaseInvoiceLineId: Number(l.purchaseInvoiceLineId),
          label: [l.itemCode, l.itemTxt].filter(Boolean).join(" - "),
          remaining: Number(l.remainingQty ?? 0),
          qty: String(mine ? mine.qty : l.remainingQty ?? ""),
        };
      }),
    );
  }
  useEffect(() => {
    if (doc?.purchaseInvoiceId && !source) void preview(String(doc.purchaseInvoiceId));
    // Only the draft's own invoice is previewed on opening, unless it was
    // before the user left the tab.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function save(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    const body = {
      ...head,
      documentNo: head.documentNo.trim(),
      creditNoteType: String(doc?.creditNoteType ?? source?.creditNoteType ?? "Standard"),
      purchaseInvoiceId: Number(invoiceId) || 0,
      lines: lines
        .filter((l) => num(l.qty) !== 0)
        .map((l, i) => ({ id: l.id || undefined, purchaseInvoiceLineId: l.purchaseInvoiceLineId, qty: num(l.qty), sortOrder: i + 1 })),
    };
    const r = await request(doc ? `${PATH}/${doc.id}` : PATH, {
      method: doc ? "PUT" : "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    onDone(r.item);
  }

  const text = (name: keyof typeof head, label: string, type = "text") => (
    <label className="field">
      <span>{t(label)}</span>
      <input name={name} type={type} value={String(head[name])} onChange={(e) => setHead({ ...head, [name]: e.target.value })} />
    </label>
  );
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="purchase-return-editor">
      <form className="card dialog wide" onSubmit={save}>
        <h2>{t(doc ? "purchaseReturn.editTitle" : "purchaseReturn.newTitle")}</h2>
        <div className="field-row">
          <label className="field">
            <span>{t("purchaseReturn.sourceInvoice")}</span>
            <select name="purchaseInvoiceId" value={invoiceId} disabled={!!doc} onChange={(e) => setInvoiceId(e.target.value)}>
              <option value="">—</option>
              {invoices.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.label}
                </option>
              ))}
            </select>
          </label>
          {!doc && (
            <button type="button" className="secondary" data-testid="purchase-return-preview" disabled={!invoiceId} onClick={() => void preview(invoiceId)}>
              {t("purchaseReturn.preview")}
            </button>
          )}
        </div>
        <div className="field-row">
          <label className="field">
            <span>{t("purchase.documentNo")}</span>
            <input name="documentNo" value={head.documentNo} placeholder={t("purchase.autoNumber")} onChange={(e) => setHead({ ...head, documentNo: e.target.value })} />
          </label>
          {text("docDate", "purchase.docDate", "date")}
          {text("externalRef", "purchaseReturn.creditNoteNo")}
          {text("creditNoteDate", "purchaseReturn.creditNoteDate", "date")}
          {text("creditNoteReason", "purchaseReturn.creditNoteReason")}
          {text("notes", "field.notes")}
          <label className="field check">
            <input
              name="reopenPurchaseOrderQty"
              type="checkbox"
              checked={head.reopenPurchaseOrderQty}
              onChange={(e) => setHead({ ...head, reopenPurchaseOrderQty: e.target.checked })}
            />
            <span>{t("purchaseReturn.reopenOrder")}</span>
          </label>
        </div>
        {source && (
          <>
            <p data-testid="purchase-return-vendor">{String(source.vendorTxt ?? "")}</p>
            <Facts
              facts={[
                ["purchase.branch", source.branchTxt, "purchase-return-branch"],
                ["purchase.warehouse", source.warehouseTxt, "purchase-return-warehouse"],
                ["purchase.currency", source.currencyTxt, "purchase-return-currency"],
              ]}
            />
            <table className="list-table" data-testid="purchase-return-lines">
              <thead>
                <tr>
                  <th>{t("purchase.item")}</th>
                  <th>{t("purchaseReturn.remaining")}</th>
                  <th>{t("purchaseReturn.returnQty")}</th>
                </tr>
              </thead>
              <tbody>
                {lines.map((l, i) => (
                  <tr key={l.purchaseInvoiceLineId} data-line={i}>
                    <td>{l.label}</td>
                    <td data-testid="purchase-return-remaining">{String(l.remaining)}</td>
                    <td>
                      <input
                        name="qty"
                        type="number"
                        step="any"
                        min="0"
                        value={l.qty}
                        onChange={(e) => setLines((ls) => ls.map((x, k) => (k === i ? { ...x, qty: e.target.value } : x)))}
                      />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            {lines.length === 0 && <p className="message">{t("purchaseReturn.noLines")}</p>}
          </>
        )}
        <SaveActions failure={failure} busy={busy} onCancel={onCancel} testId="purchase-return-save" />
      </form>
    </div>
  );
}

// One return with its lines; a draft is edited, posted or cancelled here, a
// posted one unposted back to a draft.
function ReturnDetail({ id, onClose }: { id: number; onClose: () => void }) {
  const [doc, setDoc] = useState<Row | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const edit = useDraftEdit(() => setTick((n) => n + 1));
  const [busy, setBusy] = useState(false);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    void request(`${PATH}/${id}`).then((r) => {
      if (!live) return;
      if ("failure" in r) setFailure(r.failure);
      else setDoc(r.item);
    });
    return () => {
      live = false;
    };
  }, [id, tick]);

  // Posting, cancel and unposting answer the return as it now stands.
  async function step(what: "post" | "cancel" | "unpost") {
    setBusy(true);
    setFailure(null);
    const r = await request(`${PATH}/${id}/${what}`, { method: "POST" });
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setDoc(r.item);
  }

  const status = String(doc?.status ?? "");
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="purchase-return-detail" data-status={status}>
      <div className="card dialog wide">
        <h2>
          {t("purchaseReturn.detailTitle")} {String(doc?.documentNo ?? "")}
        </h2>
        {doc && (
          <dl className="journal-head">
            <dt>{t("purchase.docDate")}</dt>
            <dd>{String(doc.docDate ?? "").slice(0, 10)}</dd>
            <dt>{t("purchase.status")}</dt>
            <dd data-testid="purchase-return-status">{statusText(doc.status)}</dd>
            <dt>{t("purchase.vendor")}</dt>
            <dd>{String(doc.vendorTxt ?? "")}</dd>
            <dt>{t("purchaseReturn.sourceInvoice")}</dt>
            <dd>{String(doc.purchaseInvoiceDocumentNo ?? "")}</dd>
            <dt>{t("purchaseReturn.creditNoteNo")}</dt>
            <dd>{String(doc.externalRef ?? "")}</dd>
          </dl>
        )}
        <DocumentLines doc={doc} testId="purchase-return-detail-lines" totalTestId="purchase-return-total" />
        {doc && (
          <section data-testid="purchase-return-documents-section">
            <h3>{t("party.tab.documents")}</h3>
            <ReturnDocuments row={doc} />
          </section>
        )}
        <ErrorLine failure={failure} />
        <div className="actions">
          {status === "Draft" && (
            <>
              <button type="button" data-testid="purchase-return-post" disabled={busy} onClick={() => void step("post")}>
                {t("purchaseReturn.post")}
              </button>
              <button type="button" className="secondary" data-testid="purchase-return-cancel" disabled={busy} onClick={() => void step("cancel")}>
                {t("purchaseReturn.cancel")}
              </button>
              <button type="button" className="secondary" data-testid="purchase-return-edit" onClick={edit.open}>
                {t("list.edit")}
              </button>
            </>
          )}
          {status === "Posted" && (
            <button type="button" className="secondary" data-testid="purchase-return-unpost" disabled={busy} onClick={() => void step("unpost")}>
              {t("purchaseReturn.unpost")}
            </button>
          )}
          <button type="button" className="secondary" data-testid="purchase-return-close" onClick={onClose}>
            {t("purchase.close")}
          </button>
        </div>
      </div>
      {edit.editing && doc && (
        <EditScope>
          <ReturnEditor doc={doc} {...edit.editor} />
        </EditScope>
      )}
    </div>
  );
}

const ReturnDialog = documentDialog(
  (p) => <ReturnEditor doc={null} {...p} />,
  ReturnDetail,
);

const returns: ListScreenConfig = {
  testId: "purchase-returns",
  path: PATH,
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: [
    ...commonColumns,
    { key: "externalRef", label: "purchaseReturn.creditNoteNo" },
    { key: "purchaseInvoiceDocumentNo", label: "purchaseReturn.sourceInvoice" },
  ],
  fields: [],
  codes: RETURN_CODES,
  editor: ReturnDialog,
  canDelete: isDraft,
};

// Purchase returns: goods of a posted purchase invoice sent back to the
// vendor against its credit note.
export const PurchaseReturnsPage = listPage(returns);
