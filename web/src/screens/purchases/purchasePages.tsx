import { useEffect, useState } from "react";
import { formatDate } from "../../i18n/format";
import { apiRequest, readBody } from "../../api/request";
import { t } from "../../i18n/translate";
import { purchaseScreenTexts } from "../../i18n/purchaseScreenMessages";
import { Column, Row } from "../ListScreen";
import { loadOptions, money, num, Option, today } from "../documentInputs";
import { Picked, storedPick, WarehousePicker } from "../recordPickers";
import { Choice, choices, useBranchesAndCurrencies, usePreselectedBranchCurrency } from "../branchCurrency";
import { documentListPage } from "../documentDialog";
import { DetailFrame, EditorFrame, HeadField, HeadFieldRow, isDraft, LineColumn, LineGrid, linesOf, TotalsFoot, useDocument, useDocumentSave } from "../documentEditor";
import { Facts, ReadColumn, ReadLines } from "../sales/salesDocParts";
import { useDraft } from "../editorDrafts";
import { documentsTab } from "../partyChildTabs";
import { useSuggestedNumber } from "../suggestedNumber";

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
  // The lot the received quantity belongs to (an invoice's lines only).
  lotNo: string;
}

const blankLine = (): LineForm => ({ id: 0, itemId: "", unitId: null, unitTxt: "", qty: "1", unitPrice: "", lotNo: "" });

// A line's lot number, typed or the next one the server suggests.
function LotCell({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  const [busy, setBusy] = useState(false);
  async function next() {
    setBusy(true);
    try {
      const res = await apiRequest(`${INVOICE.path}/suggest-lot-no`);
      const lot = res.ok ? (await readBody(res))?.lotNo : null;
      if (typeof lot === "string") onChange(lot);
    } catch {
      // Offline: the lot stays as typed.
    } finally {
      setBusy(false);
    }
  }
  return (
    <span className="lot-cell">
      <input name="lotNo" aria-label={t("purchase.lotNo")} value={value} onChange={(e) => onChange(e.target.value)} />
      <button type="button" className="secondary" data-testid="purchase-line-lot-next" disabled={busy} onClick={() => void next()}>
        {t("purchase.lotNext")}
      </button>
    </span>
  );
}
export const statusText = (s: unknown) => t(`purchase.status.${String(s ?? "draft").toLowerCase()}`);

function useLookups() {
  const [vendors, setVendors] = useState<Option[]>([]);
  const [items, setItems] = useState<Choice[]>([]);
  const { branches, currencies } = useBranchesAndCurrencies();
  useEffect(() => {
    let live = true;
    void loadOptions("/v1/accounts?type=1&page=1&pageSize=500")
      .then((o) => live && setVendors(o))
      .catch(() => undefined);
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
      lotNo: l.lotNo,
      sortOrder: l.sortOrder,
    })),
    ...patch,
  };
}

// The editor of a new document or of a draft: vendor, date, notes and lines.
function DocumentEditor({ kind, doc, onDone, onCancel }: { kind: DocKind; doc: Row | null; onDone: (saved: Row) => void; onCancel: () => void }) {
  const { vendors, items, branches, currencies } = useLookups();
  const suggestedNo = useSuggestedNumber(doc ? null : `${kind.path}/suggest-document-no`);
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
    const out = linesOf(doc).map((l) => ({
      id: Number(l.id) || 0,
      itemId: String(l.itemId ?? ""),
      unitId: Number(l.unitId) > 0 ? Number(l.unitId) : null,
      unitTxt: String(l.unitTxt ?? ""),
      qty: String(l.qty ?? ""),
      unitPrice: String(l.unitPrice ?? ""),
      lotNo: String(l.lotNo ?? ""),
    }));
    if (out.length === 0) out.push(blankLine());
    return out;
  });
  const saving = useDocumentSave(kind.path, doc, PURCHASE_CODES, onDone);
  const { save } = saving;
  usePreselectedBranchCurrency(!doc, head, setHead, branches, currencies);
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

  const submit = () =>
    void save({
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
        ...(kind.key === "invoice" ? { lotNo: l.lotNo.trim() } : {}),
        sortOrder: i + 1,
      })),
    });

  const fields: HeadField[] = [
    { name: "documentNo", label: "purchase.documentNo", placeholder: suggestedNo || "purchase.autoNumber" },
    { name: "docDate", label: "purchase.docDate", type: "date" },
    { name: "vendorId", label: "purchase.vendor", type: "choice", options: vendors },
    { name: "branchId", label: "purchase.branch", type: "choice", options: branches },
    {
      name: "warehouseId",
      label: "purchase.warehouse",
      type: "own",
      control: <WarehousePicker name="warehouseId" testId="purchase-warehouse" value={warehouse} onChange={setWarehouse} />,
    },
    { name: "currencyId", label: "purchase.currency", type: "choice", options: currencies },
    { name: "externalRef", label: "purchase.supplierInvoiceNo", show: kind.key === "invoice", required: true },
    { name: "notes", label: "field.notes" },
  ];
  const columns: LineColumn<LineForm>[] = [
    { name: "itemId", label: "purchase.item", type: "choice", options: items, onChange: chooseItem },
    { name: "unit", label: "purchase.unit", type: "own", cell: (l) => l.unitTxt, testId: "purchase-line-unit" },
    { name: "qty", label: "purchase.qty", type: "amount" },
    { name: "unitPrice", label: "purchase.unitPrice", type: "amount" },
    ...(kind.key === "invoice"
      ? [
          {
            name: "lotNo",
            label: "purchase.lotNo",
            type: "own" as const,
            cell: (l: LineForm, i: number) => <LotCell value={l.lotNo} onChange={(v) => setLines((ls) => ls.map((x, k) => (k === i ? { ...x, lotNo: v } : x)))} />,
          },
        ]
      : []),
  ];
  return (
    <EditorFrame name="purchase" titles={`purchase.${kind.key}`} doc={doc} saving={saving} onSubmit={submit} onCancel={onCancel}>
      <HeadFieldRow fields={fields} head={head} setHead={setHead} />
      <LineGrid columns={columns} lines={lines} setLines={setLines} blank={blankLine} minLines={1} totals={[{}, {}, { value: money(total), testId: "purchase-editor-total" }, {}, ...(kind.key === "invoice" ? [{}] : [])]} />
    </EditorFrame>
  );
}

const lineColumns: ReadColumn[] = [
  { label: "purchase.item", show: (l) => [l.itemCode, l.itemTxt].filter(Boolean).join(" - ") },
  { label: "purchase.qty", show: (l) => String(l.qty ?? "") },
  { label: "purchase.unitPrice", show: (l) => money(l.unitPrice) },
  { label: "purchase.lineTotal", show: (l) => money(l.lineTotal) },
];

// The lines of a purchase document with its total.
export function DocumentLines({ doc, testId, totalTestId }: { doc: Row | null; testId: string; totalTestId: string }) {
  return <ReadLines testId={testId} columns={lineColumns} rows={linesOf(doc)} foot={doc && <TotalsFoot rows={[{ label: "purchase.total", span: 3, cells: [{ value: money(doc.total), testId: totalTestId }] }]} />} />;
}

// An invoice's attachments: a draft or posted one takes every change, a
// cancelled one keeps them as they are.
const PurchaseInvoiceDocuments = documentsTab("purchase-invoice-documents", (p) => `${INVOICE.path}/${p.id}/documents`);

// One document with its lines; a draft is edited here, a draft order
// confirmed and a confirmed order turned into a purchase invoice.
function DocumentDetail({ kind, id, onClose }: { kind: DocKind; id: number; onClose: () => void }) {
  const state = useDocument(`${kind.path}/${id}`, PURCHASE_CODES);
  const { doc, reread, run } = state;
  const [notice, setNotice] = useState("");
  const confirm = () => doc && run(`${ORDER.path}/${id}`, { method: "PUT", headers: { "Content-Type": "application/json" }, body: JSON.stringify(bodyOfDocument(doc, { status: "Confirmed" })) }, reread);
  const makeInvoice = () =>
    run(`${INVOICE.path}/from-purchase-order/${id}`, { method: "POST" }, (reply) => {
      const item = (reply.item as Row) ?? {};
      setNotice(t("purchase.invoiceMade").replace("{no}", String(item.documentNo ?? "")));
    });

  const status = String(doc?.status ?? "");
  const order = kind.key === "order";
  const invoice = kind.key === "invoice";
  return (
    <DetailFrame
      prefix="purchase"
      state={state}
      title={t(`purchase.${kind.key}.detailTitle`)}
      actions={[
        { id: "confirm", label: "purchase.confirm", show: order && status === "Draft", run: () => void confirm(), primary: true },
        { id: "make-invoice", label: "purchase.makeInvoice", show: order && status === "Confirmed", run: () => void makeInvoice(), primary: true },
      ]}
      // Only an invoice is posted; posting, cancel and unposting answer it as it now stands.
      steps={{ texts: "purchase", answer: "reply", cancel: "purchase.cancelInvoice", posts: invoice }}
      attachments={invoice ? { testId: "purchase-invoice-documents-section", Tab: PurchaseInvoiceDocuments } : undefined}
      closeLabel="purchase.close"
      onClose={onClose}
      editor={(doc, p) => <DocumentEditor kind={kind} doc={doc} {...p} />}
      notice={
        notice && (
          <div className="message" role="status" data-testid="purchase-notice">
            {notice}
          </div>
        )
      }
    >
      {doc && (
        <Facts
          facts={[
            ["purchase.docDate", formatDate(doc.docDate)],
            ["purchase.status", statusText(doc.status), "purchase-status"],
            ["purchase.vendor", doc.vendorTxt],
            ["purchase.branch", doc.branchTxt, "purchase-branch"],
            ["purchase.warehouse", doc.warehouseTxt, "purchase-detail-warehouse"],
            ["purchase.currency", doc.currencyTxt, "purchase-currency"],
            ...(invoice
              ? ([
                  ["purchase.supplierInvoiceNo", doc.externalRef],
                  ["purchase.fromOrder", doc.purchaseOrderDocumentNo],
                ] as [string, unknown][])
              : []),
            ["field.notes", doc.notes],
          ]}
        />
      )}
      <DocumentLines doc={doc} testId="purchase-detail-lines" totalTestId="purchase-total" />
    </DetailFrame>
  );
}

const pageOf = (kind: DocKind, testId: string, columns: Column[]) =>
  documentListPage({
    testId,
    path: kind.path,
    columns,
    codes: PURCHASE_CODES,
    New: (p) => <DocumentEditor kind={kind} doc={null} {...p} />,
    Detail: (p) => <DocumentDetail kind={kind} {...p} />,
    canDelete: isDraft,
  });

// The columns every purchase document list shows.
export const commonColumns: Column[] = [
  { key: "documentNo", label: "purchase.documentNo", sort: "documentNo" },
  { key: "docDate", label: "purchase.docDate", sort: "date", show: (r: Row) => formatDate(r.docDate) },
  { key: "vendorTxt", label: "purchase.vendor", sort: "vendor" },
  { key: "status", label: "purchase.status", sort: "status", show: (r: Row) => statusText(r.status) },
  { key: "total", label: "purchase.total", sort: "total", show: (r: Row) => money(r.total) },
];

// Purchase orders: written as drafts, confirmed, and turned into invoices.
export const PurchaseOrdersPage = pageOf(ORDER, "purchase-orders", [...commonColumns, { key: "notes", label: "field.notes" }]);
// Purchase invoices: drafts typed here or made from a confirmed order.
export const PurchaseInvoicesPage = pageOf(INVOICE, "purchase-invoices", [...commonColumns, { key: "externalRef", label: "purchase.supplierInvoiceNo" }, { key: "purchaseOrderDocumentNo", label: "purchase.fromOrder" }]);
