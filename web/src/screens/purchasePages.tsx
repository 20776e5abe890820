import { FormEvent, useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { purchaseScreenTexts } from "../i18n/purchaseScreenMessages";
import { Column, EditorProps, ErrorLine, Failure, failureOf, ListScreenConfig, listPage, offline, Row, SaveActions } from "./ListScreen";
import { loadOptions, money, num, Option, today } from "./documentInputs";
import { Picked, storedPick, WarehousePicker } from "./recordPickers";
import { ChoiceSelect, Choice, choices, useBranchesAndCurrencies, usePreselectedBranchCurrency } from "./branchCurrency";
import { documentDialog, EditScope, useDraftEdit } from "./documentDialog";
import { useDraft } from "./editorDrafts";
import { documentsTab } from "./partyChildTabs";

// Codes of the purchase routes and their translation keys: every code with
// a text of its own.
export const PURCHASE_CODES: Record<string, string> = Object.fromEntries(
  Object.keys(purchaseScreenTexts(1))
    .filter((k) => k.startsWith("purchase.err."))
    .map((k) => [k.slice("purchase.err.".length), k]),
);

// The two documents the screens write: their route and their texts.
interface DocKind {
  path: string;
  key: "order" | "invoice";
}
const ORDER: DocKind = { path: "/v1/purchase-orders", key: "order" };
const INVOICE: DocKind = { path: "/v1/purchase-invoices", key: "invoice" };

interface LineForm {
  id: number;
  itemId: string;
  // The unit of the item's record, shown and sent with a new line.
  unitId: number | null;
  unitTxt: string;
  qty: string;
  unitPrice: string;
}

const blankLine = (): LineForm => ({ id: 0, itemId: "", unitId: null, unitTxt: "", qty: "1", unitPrice: "" });
export const statusText = (s: unknown) => t(`purchase.status.${String(s ?? "draft").toLowerCase()}`);
const isDraft = (r: Row | null) => !!r && String(r.status ?? "Draft") === "Draft";

function useLookups() {
  const [vendors, setVendors] = useState<Option[]>([]);
  const [items, setItems] = useState<Choice[]>([]);
  const { branches, currencies } = useBranchesAndCurrencies();
  useEffect(() => {
    let live = true;
    void loadOptions("/v1/accounts?type=1&page=1&pageSize=500").then((o) => live && setVendors(o)).catch(() => undefined);
    void choices("/v1/items?page=1&pageSize=500").then((c) => live && setItems(c));
    return () => {
      live = false;
    };
  }, []);
  return { vendors, items, branches, currencies };
}

// The write body of a document as it is stored, with some fields replaced.
function bodyOfDocument(doc: Row, patch: Row): Row {
  const lines = Array.isArray(doc.lines) ? (doc.lines as Row[]) : [];
  const keep = (k: string) => (doc[k] === null || doc[k] === undefined ? undefined : doc[k]);
  return {
    documentNo: keep("documentNo"),
    externalRef: keep("externalRef"),
    docDate: keep("docDate"),
    vendorId: keep("vendorId"),
    branchId: keep("branchId"),
    warehouseId: keep("warehouseId"),
    currencyId: keep("currencyId"),
    taxId: keep("taxId"),
    exchangeRate: keep("exchangeRate"),
    taxInclusive: keep("taxInclusive"),
    notes: keep("notes"),
    lines: lines.map((l) => ({
      id: l.id,
      itemId: l.itemId,
      itemUnitId: l.itemUnitId,
      qty: l.qty,
      conversionRate: l.conversionRate,
      unitPrice: l.unitPrice,
      discountPercent: l.discountPercent,
      discountAmount: Number(l.discountPercent) > 0 ? 0 : l.discountAmount,
      taxId: l.taxId,
      taxPercent: l.taxPercent,
      warehouseId: l.warehouseId,
      costCenterId: l.costCenterId,
      notes: l.notes,
      sortOrder: l.sortOrder,
    })),
    ...patch,
  };
}

// The editor of a new document or of a draft: vendor, date, notes and lines.
function DocumentEditor({ kind, doc, onDone, onCancel }: { kind: DocKind; doc: Row | null; onDone: (saved: Row) => void; onCancel: () => void }) {
  const { vendors, items, branches, currencies } = useLookups();
  const [head, setHead] = useDraft("head", () => ({
    documentNo: String(doc?.documentNo ?? ""),
    docDate: String(doc?.docDate ?? today()).slice(0, 10),
    vendorId: doc?.vendorId ? String(doc.vendorId) : "",
    branchId: doc?.branchId ? String(doc.branchId) : "",
    currencyId: doc?.currencyId ? String(doc.currencyId) : "",
    externalRef: String(doc?.externalRef ?? ""),
    notes: String(doc?.notes ?? ""),
  }));
  const [warehouse, setWarehouse] = useDraft<Picked | null>("warehouse", () => storedPick(doc, "warehouseId", "warehouseTxt"));
  const [lines, setLines] = useDraft<LineForm[]>("lines", () => {
    const stored = Array.isArray(doc?.lines) ? (doc!.lines as Row[]) : [];
    const out = stored.map((l) => ({
      id: Number(l.id) || 0,
      itemId: String(l.itemId ?? ""),
      unitId: Number(l.unitId) > 0 ? Number(l.unitId) : null,
      unitTxt: String(l.unitTxt ?? ""),
      qty: String(l.qty ?? ""),
      unitPrice: String(l.unitPrice ?? ""),
    }));
    if (out.length === 0) out.push(blankLine());
    return out;
  });
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  usePreselectedBranchCurrency(!doc, head, setHead, branches, currencies);
  const setLine = (i: number, patch: Partial<LineForm>) => setLines((ls) => ls.map((l, k) => (k === i ? { ...l, ...patch } : l)));
  // A chosen item brings its unit and its buy price; a typed price stays.
  const chooseItem = (i: number, itemId: string) => {
    const row = items.find((it) => String(it.id) === itemId)?.row;
    const price = Number(row?.unitBuyPrice);
    setLines((ls) =>
      ls.map((l, k) =>
        k !== i
          ? l
          : {
              ...l,
              itemId,
              unitId: Number(row?.unitUnitId) > 0 ? Number(row?.unitUnitId) : null,
              unitTxt: String(row?.unitUnitName ?? ""),
              unitPrice: l.unitPrice.trim() === "" && price > 0 ? String(price) : l.unitPrice,
            },
      ),
    );
  };
  const total = lines.reduce((s, l) => s + (num(l.qty) || 0) * (num(l.unitPrice) || 0), 0);

  async function save(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    const body = {
      documentNo: head.documentNo.trim(),
      docDate: head.docDate,
      vendorId: Number(head.vendorId) || 0,
      branchId: Number(head.branchId) || null,
      currencyId: Number(head.currencyId) || null,
      warehouseId: warehouse?.id ?? 0,
      externalRef: head.externalRef,
      notes: head.notes,
      lines: lines.map((l, i) => ({
        id: l.id || undefined,
        itemId: Number(l.itemId) || 0,
        ...(l.unitId ? { unitId: l.unitId, unitTxt: l.unitTxt } : {}),
        qty: num(l.qty),
        unitPrice: num(l.unitPrice),
        sortOrder: i + 1,
      })),
    };
    try {
      const res = await apiRequest(doc ? `${kind.path}/${doc.id}` : kind.path, {
        method: doc ? "PUT" : "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      if (!res.ok) return setFailure(await failureOf(res, PURCHASE_CODES));
      const reply = await readBody(res);
      onDone((reply?.item as Row) ?? {});
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="purchase-editor">
      <form className="card dialog wide" onSubmit={save}>
        <h2>{t(`purchase.${kind.key}.${doc ? "editTitle" : "newTitle"}`)}</h2>
        <div className="field-row">
          <label className="field">
            <span>{t("purchase.documentNo")}</span>
            <input name="documentNo" value={head.documentNo} placeholder={t("purchase.autoNumber")} onChange={(e) => setHead({ ...head, documentNo: e.target.value })} />
          </label>
          <label className="field">
            <span>{t("purchase.docDate")}</span>
            <input name="docDate" type="date" value={head.docDate} onChange={(e) => setHead({ ...head, docDate: e.target.value })} />
          </label>
          <label className="field">
            <span>{t("purchase.vendor")}</span>
            <select name="vendorId" value={head.vendorId} onChange={(e) => setHead({ ...head, vendorId: e.target.value })}>
              <option value="">—</option>
              {vendors.map((v) => (
                <option key={v.id} value={v.id}>
                  {v.label}
                </option>
              ))}
            </select>
          </label>
          <ChoiceSelect name="branchId" label="purchase.branch" value={head.branchId} options={branches} onChange={(v) => setHead({ ...head, branchId: v })} />
          <label className="field">
            <span>{t("purchase.warehouse")}</span>
            <WarehousePicker name="warehouseId" testId="purchase-warehouse" value={warehouse} onChange={setWarehouse} />
          </label>
          <ChoiceSelect name="currencyId" label="purchase.currency" value={head.currencyId} options={currencies} onChange={(v) => setHead({ ...head, currencyId: v })} />
          {kind.key === "invoice" && (
            <label className="field">
              <span>{t("purchase.supplierInvoiceNo")}</span>
              <input name="externalRef" value={head.externalRef} onChange={(e) => setHead({ ...head, externalRef: e.target.value })} />
            </label>
          )}
          <label className="field">
            <span>{t("field.notes")}</span>
            <input name="notes" value={head.notes} onChange={(e) => setHead({ ...head, notes: e.target.value })} />
          </label>
        </div>
        <table className="list-table" data-testid="purchase-lines">
          <thead>
            <tr>
              <th>{t("purchase.item")}</th>
              <th>{t("purchase.unit")}</th>
              <th>{t("purchase.qty")}</th>
              <th>{t("purchase.unitPrice")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {lines.map((l, i) => (
              <tr key={i} data-line={i}>
                <td>
                  <select name="itemId" value={l.itemId} onChange={(e) => chooseItem(i, e.target.value)}>
                    <option value="">—</option>
                    {items.map((it) => (
                      <option key={it.id} value={it.id}>
                        {it.label}
                      </option>
                    ))}
                  </select>
                </td>
                <td data-testid="purchase-line-unit">{l.unitTxt}</td>
                <td>
                  <input name="qty" type="number" step="any" min="0" value={l.qty} onChange={(e) => setLine(i, { qty: e.target.value })} />
                </td>
                <td>
                  <input name="unitPrice" type="number" step="any" min="0" value={l.unitPrice} onChange={(e) => setLine(i, { unitPrice: e.target.value })} />
                </td>
                <td>
                  <button type="button" className="secondary" disabled={lines.length <= 1} onClick={() => setLines((ls) => ls.filter((_, k) => k !== i))}>
                    {t("purchase.removeLine")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
          <tfoot>
            <tr>
              <td>
                <button type="button" className="secondary" data-testid="purchase-add-line" onClick={() => setLines((ls) => [...ls, blankLine()])}>
                  {t("purchase.addLine")}
                </button>
              </td>
              <td />
              <td />
              <td data-testid="purchase-editor-total">{money(total)}</td>
              <td />
            </tr>
          </tfoot>
        </table>
        <SaveActions failure={failure} busy={busy} onCancel={onCancel} testId="purchase-save" />
      </form>
    </div>
  );
}

// The lines of a purchase document with its total.
export function DocumentLines({ doc, testId, totalTestId }: { doc: Row | null; testId: string; totalTestId: string }) {
  const lines = Array.isArray(doc?.lines) ? (doc!.lines as Row[]) : [];
  return (
    <table className="list-table" data-testid={testId}>
      <thead>
        <tr>
          <th>{t("purchase.item")}</th>
          <th>{t("purchase.qty")}</th>
          <th>{t("purchase.unitPrice")}</th>
          <th>{t("purchase.lineTotal")}</th>
        </tr>
      </thead>
      <tbody>
        {lines.map((l) => (
          <tr key={String(l.id)}>
            <td>{[l.itemCode, l.itemTxt].filter(Boolean).join(" - ")}</td>
            <td>{String(l.qty ?? "")}</td>
            <td>{money(l.unitPrice)}</td>
            <td>{money(l.lineTotal)}</td>
          </tr>
        ))}
      </tbody>
      {doc && (
        <tfoot>
          <tr>
            <td colSpan={3}>{t("purchase.total")}</td>
            <td data-testid={totalTestId}>{money(doc.total)}</td>
          </tr>
        </tfoot>
      )}
    </table>
  );
}

// An invoice's attachments: a draft or posted one takes every change, a
// cancelled one keeps them as they are.
const PurchaseInvoiceDocuments = documentsTab("purchase-invoice-documents", (p) => `${INVOICE.path}/${p.id}/documents`);

// One document with its lines; a draft is edited here, a draft order
// confirmed and a confirmed order turned into a purchase invoice.
function DocumentDetail({ kind, id, onClose }: { kind: DocKind; id: number; onClose: () => void }) {
  const [doc, setDoc] = useState<Row | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [notice, setNotice] = useState("");
  const edit = useDraftEdit(() => setTick((n) => n + 1));
  const [busy, setBusy] = useState(false);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const res = await apiRequest(`${kind.path}/${id}`);
        if (!live) return;
        if (!res.ok) return setFailure(await failureOf(res, PURCHASE_CODES));
        const body = await readBody(res);
        if (live) setDoc((body?.item as Row) ?? null);
      } catch {
        if (live) setFailure(offline());
      }
    })();
    return () => {
      live = false;
    };
  }, [kind.path, id, tick]);

  async function act(path: string, init: RequestInit, done: (reply: Row) => void) {
    setBusy(true);
    setFailure(null);
    try {
      const res = await apiRequest(path, init);
      if (!res.ok) return setFailure(await failureOf(res, PURCHASE_CODES));
      done(((await readBody(res)) as Row) ?? {});
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
  }
  const confirm = () =>
    doc &&
    act(
      `${ORDER.path}/${id}`,
      { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify(bodyOfDocument(doc, { status: "Confirmed" })) },
      () => setTick((n) => n + 1),
    );
  const makeInvoice = () =>
    act(`${INVOICE.path}/from-purchase-order/${id}`, { method: "POST" }, (reply) => {
      const item = (reply.item as Row) ?? {};
      setNotice(t("purchase.invoiceMade").replace("{no}", String(item.documentNo ?? "")));
    });

  // Posting, cancel and unposting answer the invoice as it now stands.
  const invoiceStep = (step: "post" | "cancel" | "unpost") =>
    act(`${INVOICE.path}/${id}/${step}`, { method: "POST" }, (reply) => setDoc((reply.item as Row) ?? doc));

  const status = String(doc?.status ?? "");
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="purchase-detail" data-status={status}>
      <div className="card dialog wide">
        <h2>
          {t(`purchase.${kind.key}.detailTitle`)} {String(doc?.documentNo ?? "")}
        </h2>
        {doc && (
          <dl className="journal-head">
            <dt>{t("purchase.docDate")}</dt>
            <dd>{String(doc.docDate ?? "").slice(0, 10)}</dd>
            <dt>{t("purchase.status")}</dt>
            <dd data-testid="purchase-status">{statusText(doc.status)}</dd>
            <dt>{t("purchase.vendor")}</dt>
            <dd>{String(doc.vendorTxt ?? "")}</dd>
            <dt>{t("purchase.branch")}</dt>
            <dd data-testid="purchase-branch">{String(doc.branchTxt ?? "")}</dd>
            <dt>{t("purchase.warehouse")}</dt>
            <dd data-testid="purchase-detail-warehouse">{String(doc.warehouseTxt ?? "")}</dd>
            <dt>{t("purchase.currency")}</dt>
            <dd data-testid="purchase-currency">{String(doc.currencyTxt ?? "")}</dd>
            {kind.key === "invoice" && (
              <>
                <dt>{t("purchase.supplierInvoiceNo")}</dt>
                <dd>{String(doc.externalRef ?? "")}</dd>
              </>
            )}
            {kind.key === "invoice" && (
              <>
                <dt>{t("purchase.fromOrder")}</dt>
                <dd>{String(doc.purchaseOrderDocumentNo ?? "")}</dd>
              </>
            )}
            <dt>{t("field.notes")}</dt>
            <dd>{String(doc.notes ?? "")}</dd>
          </dl>
        )}
        <DocumentLines doc={doc} testId="purchase-detail-lines" totalTestId="purchase-total" />
        {doc && kind.key === "invoice" && (
          <section data-testid="purchase-invoice-documents-section">
            <h3>{t("party.tab.documents")}</h3>
            <PurchaseInvoiceDocuments row={doc} />
          </section>
        )}
        <ErrorLine failure={failure} />
        {notice && (
          <div className="message" role="status" data-testid="purchase-notice">
            {notice}
          </div>
        )}
        <div className="actions">
          {kind.key === "order" && status === "Draft" && (
            <button type="button" data-testid="purchase-confirm" disabled={busy} onClick={() => void confirm()}>
              {t("purchase.confirm")}
            </button>
          )}
          {kind.key === "order" && status === "Confirmed" && (
            <button type="button" data-testid="purchase-make-invoice" disabled={busy} onClick={() => void makeInvoice()}>
              {t("purchase.makeInvoice")}
            </button>
          )}
          {kind.key === "invoice" && status === "Draft" && (
            <>
              <button type="button" data-testid="purchase-post" disabled={busy} onClick={() => void invoiceStep("post")}>
                {t("purchase.post")}
              </button>
              <button type="button" className="secondary" data-testid="purchase-cancel" disabled={busy} onClick={() => void invoiceStep("cancel")}>
                {t("purchase.cancelInvoice")}
              </button>
            </>
          )}
          {kind.key === "invoice" && status === "Posted" && (
            <button type="button" className="secondary" data-testid="purchase-unpost" disabled={busy} onClick={() => void invoiceStep("unpost")}>
              {t("purchase.unpost")}
            </button>
          )}
          {isDraft(doc) && (
            <button type="button" className="secondary" data-testid="purchase-edit" onClick={edit.open}>
              {t("list.edit")}
            </button>
          )}
          <button type="button" className="secondary" data-testid="purchase-close" onClick={onClose}>
            {t("purchase.close")}
          </button>
        </div>
      </div>
      {edit.editing && doc && (
        <EditScope>
          <DocumentEditor kind={kind} doc={doc} {...edit.editor} />
        </EditScope>
      )}
    </div>
  );
}

const dialogOf = (kind: DocKind) =>
  documentDialog(
    (p) => <DocumentEditor kind={kind} doc={null} {...p} />,
    (p) => <DocumentDetail kind={kind} {...p} />,
  );

// The columns every purchase document list shows.
export const commonColumns: Column[] = [
  { key: "documentNo", label: "purchase.documentNo", sort: "documentNo" },
  { key: "docDate", label: "purchase.docDate", sort: "date", show: (r: Row) => String(r.docDate ?? "").slice(0, 10) },
  { key: "vendorTxt", label: "purchase.vendor", sort: "vendor" },
  { key: "status", label: "purchase.status", sort: "status", show: (r: Row) => statusText(r.status) },
  { key: "total", label: "purchase.total", sort: "total", show: (r: Row) => money(r.total) },
];

const orders: ListScreenConfig = {
  testId: "purchase-orders",
  path: ORDER.path,
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: [...commonColumns, { key: "notes", label: "field.notes" }],
  fields: [],
  codes: PURCHASE_CODES,
  editor: dialogOf(ORDER),
  canDelete: isDraft,
};

const invoices: ListScreenConfig = {
  testId: "purchase-invoices",
  path: INVOICE.path,
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: [
    ...commonColumns,
    { key: "externalRef", label: "purchase.supplierInvoiceNo" },
    { key: "purchaseOrderDocumentNo", label: "purchase.fromOrder" },
  ],
  fields: [],
  codes: PURCHASE_CODES,
  editor: dialogOf(INVOICE),
  canDelete: isDraft,
};

// Purchase orders: written as drafts, confirmed, and turned into invoices.
export const PurchaseOrdersPage = listPage(orders);
// Purchase invoices: drafts typed here or made from a confirmed order.
export const PurchaseInvoicesPage = listPage(invoices);
