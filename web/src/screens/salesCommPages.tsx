import { FormEvent, useEffect, useState } from "react";
import { openEntryWith } from "../menu/tabs";
import { SALES_CODES } from "../i18n/salesScreenMessages";
import { t } from "../i18n/translate";
import { ErrorLine, ListScreenConfig, listPage, Row, SaveActions } from "./ListScreen";
import { documentDialog, EditScope, useDraftEdit } from "./documentDialog";
import { DraftScope, useDraft } from "./editorDrafts";
import { loadOptions, money, num, Option, today } from "./documentInputs";
import { Picked, storedPick } from "./recordPickers";
import { day, Facts, HeadFields, ReadColumn, ReadLines } from "./salesDocParts";
import { CatalogEntry, CatalogSearch, OPEN_FROM_ORDER, SalesFailure, salesCall, salesStatusText } from "./salesCatalog";
import { round6 } from "./salesAmounts";

// The twin documents before an invoice: a quote offers, an order records
// what was ordered. Both are drafts until confirmed; a quote turns into an
// order and a confirmed order into a draft sales invoice.
interface DocKind {
  key: "quote" | "order";
  path: string;
  // The second date of the document.
  dateKey: "validUntil" | "expectedDate";
}
const QUOTE: DocKind = { key: "quote", path: "/v1/sales-quotes", dateKey: "validUntil" };
const ORDER: DocKind = { key: "order", path: "/v1/sales-orders", dateKey: "expectedDate" };

const isDraft = (r: Row | null) => !!r && String(r.status ?? "").toLowerCase() === "draft";
const statusIs = (r: Row | null, s: string) => !!r && String(r.status ?? "").toLowerCase() === s;

interface LineForm {
  itemId: number;
  itemUnitId: number | null;
  label: string;
  unitTxt: string;
  qty: string;
  unitPrice: string;
  notes: string;
}

// Quantity and price rounded first, their product rounded: the stored total.
const lineTotal = (l: LineForm) => round6(round6(num(l.qty) || 0) * round6(num(l.unitPrice) || 0));

function lineOfStored(l: Row): LineForm {
  return {
    itemId: Number(l.itemId) || 0,
    itemUnitId: Number(l.itemUnitId) > 0 ? Number(l.itemUnitId) : null,
    label: [l.itemCode, l.itemTxt].filter(Boolean).join(" - "),
    unitTxt: String(l.unitTxt ?? ""),
    qty: String(l.qty ?? ""),
    unitPrice: String(l.unitPrice ?? ""),
    notes: String(l.notes ?? ""),
  };
}

const lineOfEntry = (e: CatalogEntry): LineForm => ({
  itemId: e.id,
  itemUnitId: e.itemUnitId,
  label: [e.code, e.txt].filter(Boolean).join(" - "),
  unitTxt: e.unitTxt,
  qty: "1",
  unitPrice: String(e.salePrice),
  notes: "",
});

function DocumentEditor({ kind, doc, onDone, onCancel }: { kind: DocKind; doc: Row | null; onDone: (saved: Row) => void; onCancel: () => void }) {
  const [branches, setBranches] = useState<Option[]>([]);
  useEffect(() => {
    let live = true;
    void loadOptions("/v1/branches?page=1&pageSize=500")
      .then((o) => live && setBranches(o))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  const [head, setHead] = useDraft("head", () => ({
    documentNo: String(doc?.documentNo ?? ""),
    docDate: String(doc?.docDate || today()).slice(0, 10),
    second: String(doc?.[kind.dateKey] ?? "").slice(0, 10),
    branchId: Number(doc?.branchId) > 0 ? String(doc!.branchId) : "",
    notes: String(doc?.notes ?? ""),
  }));
  const [customer, setCustomer] = useDraft<Picked | null>("customer", () => storedPick(doc, "customerId", "customerTxt"));
  const [warehouse, setWarehouse] = useDraft<Picked | null>("warehouse", () => storedPick(doc, "warehouseId", "warehouseTxt"));
  const [lines, setLines] = useDraft<LineForm[]>("lines", () => (Array.isArray(doc?.lines) ? (doc!.lines as Row[]).map(lineOfStored) : []));
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [busy, setBusy] = useState(false);
  const setLine = (i: number, patch: Partial<LineForm>) => setLines((ls) => ls.map((l, k) => (k === i ? { ...l, ...patch } : l)));
  const total = lines.reduce((s, l) => round6(s + lineTotal(l)), 0);

  async function save(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    const body = {
      documentNo: head.documentNo.trim(),
      docDate: head.docDate,
      [kind.dateKey]: head.second,
      customerId: customer?.id ?? 0,
      branchId: Number(head.branchId) || 0,
      warehouseId: warehouse?.id ?? 0,
      ...(kind.key === "order" ? { salesQuoteId: Number(doc?.salesQuoteId) || 0 } : {}),
      notes: head.notes,
      lines: lines.map((l, i) => ({ itemId: l.itemId, itemUnitId: l.itemUnitId, qty: num(l.qty), unitPrice: num(l.unitPrice), notes: l.notes, sortOrder: i + 1 })),
    };
    const r = await salesCall(doc ? `${kind.path}/${doc.id}` : kind.path, { method: doc ? "PUT" : "POST", body: JSON.stringify(body) });
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    onDone((r.body.item as Row) ?? {});
  }

  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="sales-doc-editor">
      <form className="card dialog wide" onSubmit={save}>
        <h2>{t(`sales.${kind.key}.${doc ? "editTitle" : "newTitle"}`)}</h2>
        <HeadFields head={head} setHead={setHead} customer={customer} setCustomer={setCustomer} warehouse={warehouse} setWarehouse={setWarehouse} branches={branches}>
          <label className="field">
            <span>{t(`sales.${kind.dateKey}`)}</span>
            <input name={kind.dateKey} type="date" value={head.second} onChange={(e) => setHead({ ...head, second: e.target.value })} />
          </label>
        </HeadFields>
        <CatalogSearch onPick={(e) => setLines((ls) => [...ls, lineOfEntry(e)])} />
        <table className="list-table" data-testid="sales-doc-lines">
          <thead>
            <tr>
              <th>{t("sales.item")}</th>
              <th>{t("sales.unit")}</th>
              <th>{t("sales.qty")}</th>
              <th>{t("sales.unitPrice")}</th>
              <th>{t("sales.lineTotal")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {lines.map((l, i) => (
              <tr key={i} data-line={i}>
                <td>{l.label}</td>
                <td>{l.unitTxt}</td>
                <td>
                  <input name="qty" type="number" step="any" min="0" value={l.qty} onChange={(e) => setLine(i, { qty: e.target.value })} />
                </td>
                <td>
                  <input name="unitPrice" type="number" step="any" value={l.unitPrice} onChange={(e) => setLine(i, { unitPrice: e.target.value })} />
                </td>
                <td>{money(lineTotal(l))}</td>
                <td>
                  <button type="button" className="secondary" onClick={() => setLines((ls) => ls.filter((_, k) => k !== i))}>
                    {t("sales.removeLine")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
          <tfoot>
            <tr>
              <td colSpan={4}>{t("sales.total")}</td>
              <td data-testid="sales-doc-editor-total">{money(total)}</td>
              <td />
            </tr>
          </tfoot>
        </table>
        <SaveActions failure={failure} busy={busy} onCancel={onCancel} testId="sales-doc-save" />
      </form>
    </div>
  );
}

// One quote or order with its lines and the steps its status allows; a
// quote turned into an order shows that order next.
function DocumentDetail({ kind, id, onClose }: { kind: DocKind; id: number; onClose: () => void }) {
  const [doc, setDoc] = useState<Row | null>(null);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const edit = useDraftEdit(() => setTick((n) => n + 1));
  const [busy, setBusy] = useState(false);
  const [tick, setTick] = useState(0);
  const [order, setOrder] = useDraft<number | null>("order", null);
  useEffect(() => {
    let live = true;
    void salesCall(`${kind.path}/${id}`).then((r) => {
      if (!live) return;
      if ("failure" in r) setFailure(r.failure);
      else setDoc((r.body.item as Row) ?? null);
    });
    return () => {
      live = false;
    };
  }, [kind.path, id, tick]);

  async function act(path: string, done: (item: Row) => void) {
    setBusy(true);
    setFailure(null);
    const r = await salesCall(path, { method: "POST" });
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    done((r.body.item as Row) ?? {});
  }
  const setStatus = (step: "confirm" | "cancel") => act(`${kind.path}/${id}/${step}`, (item) => setDoc(item));
  const convert = () => act(`${QUOTE.path}/${id}/convert-to-order`, (item) => Number(item.id) > 0 && setOrder(Number(item.id)));
  // A second click finds the draft the first one made.
  const makeInvoice = () => act(`/v1/sales-invoices/from-sales-order/${id}`, (item) => openEntryWith("sales-invoice-list", OPEN_FROM_ORDER, { id: Number(item.id) }));

  if (order !== null)
    return (
      <DraftScope name="order">
        <DocumentDetail kind={ORDER} id={order} onClose={onClose} />
      </DraftScope>
    );
  const lines = Array.isArray(doc?.lines) ? (doc!.lines as Row[]) : [];
  const status = String(doc?.status ?? "");
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="sales-doc-detail" data-kind={kind.key} data-status={status}>
      <div className="card dialog wide">
        <h2>
          {t(`sales.${kind.key}.detailTitle`)} <span data-testid="sales-doc-no">{String(doc?.documentNo ?? "")}</span>
        </h2>
        {doc && (
          <Facts
            facts={[
              ["sales.docDate", day(doc.docDate)],
              [`sales.${kind.dateKey}`, day(doc[kind.dateKey])],
              ["sales.status", salesStatusText(doc.status), "sales-doc-status"],
              ["sales.customer", doc.customerTxt],
              ...(kind.key === "order" ? [["sales.fromQuote", doc.salesQuoteDocumentNo, "sales-doc-quote"] as [string, unknown, string]] : []),
              ["sales.notes", doc.notes],
            ]}
          />
        )}
        <ReadLines
          testId="sales-doc-detail-lines"
          columns={DETAIL_LINES}
          rows={lines}
          foot={
            doc && (
              <tfoot>
                <tr>
                  <td colSpan={4}>{t("sales.total")}</td>
                  <td data-testid="sales-doc-total">{money(doc.total)}</td>
                </tr>
              </tfoot>
            )
          }
        />
        <ErrorLine failure={failure} />
        <div className="actions">
          {isDraft(doc) && (
            <button type="button" data-testid="sales-doc-confirm" disabled={busy} onClick={() => void setStatus("confirm")}>
              {t("sales.confirm")}
            </button>
          )}
          {kind.key === "quote" && doc && !statusIs(doc, "cancelled") && (
            <button type="button" data-testid="sales-doc-convert" disabled={busy} onClick={() => void convert()}>
              {t("sales.convertToOrder")}
            </button>
          )}
          {kind.key === "order" && statusIs(doc, "confirmed") && (
            <button type="button" data-testid="sales-doc-make-invoice" disabled={busy} onClick={() => void makeInvoice()}>
              {t("sales.makeInvoice")}
            </button>
          )}
          {doc && !statusIs(doc, "cancelled") && (
            <button type="button" className="secondary" data-testid="sales-doc-cancel" disabled={busy} onClick={() => void setStatus("cancel")}>
              {t("sales.cancelDoc")}
            </button>
          )}
          {isDraft(doc) && (
            <button type="button" className="secondary" data-testid="sales-doc-edit" onClick={edit.open}>
              {t("list.edit")}
            </button>
          )}
          <button type="button" className="secondary" data-testid="sales-doc-close" onClick={onClose}>
            {t("sales.close")}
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

const DETAIL_LINES: ReadColumn[] = [
  { label: "sales.item", show: (l) => [l.itemCode, l.itemTxt].filter(Boolean).join(" - ") },
  { label: "sales.unit", show: (l) => String(l.unitTxt ?? "") },
  { label: "sales.qty", show: (l) => String(l.qty ?? "") },
  { label: "sales.unitPrice", show: (l) => money(l.unitPrice) },
  { label: "sales.lineTotal", show: (l) => money(l.lineTotal) },
];

const dialogOf = (kind: DocKind) =>
  documentDialog(
    (p) => <DocumentEditor kind={kind} doc={null} {...p} />,
    (p) => <DocumentDetail kind={kind} {...p} />,
  );

const dayOf = (key: string) => (r: Row) => day(r[key]);

function config(kind: DocKind): ListScreenConfig {
  return {
    testId: kind.key === "quote" ? "sales-quotes" : "sales-orders",
    path: kind.path,
    columns: [
      { key: "documentNo", label: "sales.documentNo" },
      { key: "docDate", label: "sales.docDate", show: dayOf("docDate") },
      { key: kind.dateKey, label: `sales.${kind.dateKey}`, show: dayOf(kind.dateKey) },
      { key: "customerTxt", label: "sales.customer" },
      { key: "status", label: "sales.status", show: (r) => salesStatusText(r.status) },
      { key: "total", label: "sales.total", show: (r) => money(r.total) },
      { key: "lineCount", label: "sales.lineCount" },
      ...(kind.key === "order" ? [{ key: "salesQuoteDocumentNo", label: "sales.fromQuote" }] : []),
    ],
    fields: [],
    codes: SALES_CODES,
    editor: dialogOf(kind),
    canDelete: isDraft,
  };
}

// Sales quotes: offers to a customer, confirmed and turned into orders.
export const SalesQuotesPage = listPage(config(QUOTE));
// Sales orders: confirmed and billed by a draft sales invoice.
export const SalesOrdersPage = listPage(config(ORDER));
