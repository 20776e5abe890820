import { useEffect, useState } from "react";
import { DateField } from "../../shared/DateField";
import { openEntryWith } from "../../menu/tabs";
import { SALES_CODES } from "../../i18n/salesScreenMessages";
import { t } from "../../i18n/translate";
import { Row } from "../ListScreen";
import { documentListPage } from "../documentDialog";
import { DetailFrame, EditorFrame, editAction, LineColumn, LineGrid, linesOf, TotalsFoot, useDocument, useDocumentSave } from "../documentEditor";
import { DraftScope, useDraft } from "../editorDrafts";
import { loadOptions, money, num, Option, today } from "../documentInputs";
import { Picked, storedPick } from "../recordPickers";
import { day, Facts, HeadFields, itemColumns, ReadColumn, ReadLines } from "./salesDocParts";
import { CatalogEntry, CatalogSearch, OPEN_FROM_ORDER, salesStatusText } from "./salesCatalog";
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
  const [lines, setLines] = useDraft<LineForm[]>("lines", () => linesOf(doc).map(lineOfStored));
  const saving = useDocumentSave(kind.path, doc, SALES_CODES, onDone);
  const total = lines.reduce((s, l) => round6(s + lineTotal(l)), 0);

  const submit = () =>
    void saving.save({
      documentNo: head.documentNo.trim(),
      docDate: head.docDate,
      [kind.dateKey]: head.second,
      customerId: customer?.id ?? 0,
      branchId: Number(head.branchId) || 0,
      warehouseId: warehouse?.id ?? 0,
      ...(kind.key === "order" ? { salesQuoteId: Number(doc?.salesQuoteId) || 0 } : {}),
      notes: head.notes,
      lines: lines.map((l, i) => ({ itemId: l.itemId, itemUnitId: l.itemUnitId, qty: num(l.qty), unitPrice: num(l.unitPrice), notes: l.notes, sortOrder: i + 1 })),
    });

  const columns: LineColumn<LineForm>[] = [
    ...itemColumns<LineForm>(),
    { name: "qty", label: "sales.qty", type: "amount" },
    { name: "unitPrice", label: "sales.unitPrice", type: "signed" },
    { name: "lineTotal", label: "sales.lineTotal", type: "own", cell: (l) => money(lineTotal(l)) },
  ];
  return (
    <EditorFrame name="sales-doc" titles={`sales.${kind.key}`} doc={doc} saving={saving} onSubmit={submit} onCancel={onCancel}>
      <HeadFields head={head} setHead={setHead} customer={customer} setCustomer={setCustomer} warehouse={warehouse} setWarehouse={setWarehouse} branches={branches}>
        <label className="field">
          <span>{t(`sales.${kind.dateKey}`)}</span>
          <DateField name={kind.dateKey} value={head.second} onChange={(v) => setHead({ ...head, second: v })} />
        </label>
      </HeadFields>
      <CatalogSearch onPick={(e) => setLines((ls) => [...ls, lineOfEntry(e)])} />
      <LineGrid testId="sales-doc-lines" columns={columns} lines={lines} setLines={setLines} minLines={0} prefix="sales" totals={[{ value: t("sales.total"), span: 4 }, { value: money(total), testId: "sales-doc-editor-total" }, {}]} />
    </EditorFrame>
  );
}

// One quote or order with its lines and the steps its status allows; a
// quote turned into an order shows that order next.
function DocumentDetail({ kind, id, onClose }: { kind: DocKind; id: number; onClose: () => void }) {
  const state = useDocument(`${kind.path}/${id}`, SALES_CODES);
  const { doc, run, step } = state;
  const [order, setOrder] = useDraft<number | null>("order", null);
  const made = (then: (item: Row) => void) => (body: Row) => then((body.item as Row) ?? {});
  const convert = () =>
    run(
      `${QUOTE.path}/${id}/convert-to-order`,
      { method: "POST" },
      made((item) => Number(item.id) > 0 && setOrder(Number(item.id))),
    );
  // A second click finds the draft the first one made.
  const makeInvoice = () =>
    run(
      `/v1/sales-invoices/from-sales-order/${id}`,
      { method: "POST" },
      made((item) => openEntryWith("sales-invoice-list", OPEN_FROM_ORDER, { id: Number(item.id) })),
    );

  if (order !== null)
    return (
      <DraftScope name="order">
        <DocumentDetail kind={ORDER} id={order} onClose={onClose} />
      </DraftScope>
    );
  const live = !!doc && !statusIs(doc, "cancelled");
  return (
    <DetailFrame
      prefix="sales-doc"
      kind={kind.key}
      state={state}
      title={t(`sales.${kind.key}.detailTitle`)}
      number={<span data-testid="sales-doc-no">{String(doc?.documentNo ?? "")}</span>}
      actions={[
        { id: "confirm", label: "sales.confirm", show: isDraft(doc), run: () => void step("confirm", "reply"), primary: true },
        { id: "convert", label: "sales.convertToOrder", show: kind.key === "quote" && live, run: () => void convert(), primary: true },
        { id: "make-invoice", label: "sales.makeInvoice", show: kind.key === "order" && statusIs(doc, "confirmed"), run: () => void makeInvoice(), primary: true },
        { id: "cancel", label: "sales.cancelDoc", show: live, run: () => void step("cancel", "reply") },
        editAction(isDraft(doc), state),
      ]}
      closeLabel="sales.close"
      onClose={onClose}
      editor={(doc, p) => <DocumentEditor kind={kind} doc={doc} {...p} />}
    >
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
      <ReadLines testId="sales-doc-detail-lines" columns={DETAIL_LINES} rows={linesOf(doc)} foot={doc && <TotalsFoot rows={[{ label: "sales.total", span: 4, cells: [{ value: money(doc.total), testId: "sales-doc-total" }] }]} />} />
    </DetailFrame>
  );
}

const DETAIL_LINES: ReadColumn[] = [
  { label: "sales.item", show: (l) => [l.itemCode, l.itemTxt].filter(Boolean).join(" - ") },
  { label: "sales.unit", show: (l) => String(l.unitTxt ?? "") },
  { label: "sales.qty", show: (l) => String(l.qty ?? "") },
  { label: "sales.unitPrice", show: (l) => money(l.unitPrice) },
  { label: "sales.lineTotal", show: (l) => money(l.lineTotal) },
];

const dayOf = (key: string) => (r: Row) => day(r[key]);

function pageOf(kind: DocKind) {
  return documentListPage({
    testId: kind.key === "quote" ? "sales-quotes" : "sales-orders",
    path: kind.path,
    newestFirst: false,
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
    codes: SALES_CODES,
    New: (p) => <DocumentEditor kind={kind} doc={null} {...p} />,
    Detail: (p) => <DocumentDetail kind={kind} {...p} />,
    canDelete: isDraft,
  });
}

// Sales quotes: offers to a customer, confirmed and turned into orders.
export const SalesQuotesPage = pageOf(QUOTE);
// Sales orders: confirmed and billed by a draft sales invoice.
export const SalesOrdersPage = pageOf(ORDER);
