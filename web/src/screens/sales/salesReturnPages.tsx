import { useEffect, useMemo, useState } from "react";
import { t } from "../../i18n/translate";
import { Row, useReply } from "../ListScreen";
import { documentListPage } from "../documentDialog";
import { callDocument, DetailFrame, EditorFrame, HeadField, HeadFieldRow, isDraft, LineColumn, LineGrid, linesOf, TotalsFoot, useDocument, useDocumentSave } from "../documentEditor";
import { Facts, ReadColumn, ReadLines } from "./salesDocParts";
import { useDraft } from "../editorDrafts";
import { money, num } from "../documentInputs";
import { Picked, PartyPicker } from "../recordPickers";
import { round6 } from "./salesAmounts";
import { readListReply } from "../listQuery";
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
// The percent each item was sold under on the invoice, from its proposal.
type TaxRates = Record<number, number>;
const ratesOf = (proposal: Row): TaxRates => Object.fromEntries(linesOf(proposal).map((l) => [Number(l.itemId), Number(l.taxPercent) || 0]));
// A return line's tax at its item's percent, as the server computes it.
const lineTax = (l: LineForm, rates: TaxRates) => (l.itemId !== null && rates[l.itemId] > 0 ? round6((round6((num(l.qty) || 0) * (num(l.unitPrice) || 0)) * rates[l.itemId]) / 100) : 0);
const lineOf = (l: Row): LineForm => ({
  itemId: Number(l.itemId) > 0 ? Number(l.itemId) : null,
  itemTxt: String(l.itemTxt ?? ""),
  qty: String(l.qty ?? ""),
  conversionRate: Number(l.conversionRate) > 0 ? Number(l.conversionRate) : 1,
  unitPrice: String(l.unitPrice ?? ""),
  reason: String(l.reason ?? ""),
});
const statusText = (s: unknown) => t(`salesCredit.status.${String(s ?? "Draft").toLowerCase()}`);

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
    customerTxt: "",
    branchId: Number(doc?.branchId) || 0,
    warehouseId: Number(doc?.warehouseId) || 0,
    discountTotal: String(doc?.discountTotal ?? "0"),
    taxTotal: String(doc?.taxTotal ?? "0"),
    notes: String(doc?.notes ?? ""),
  }));
  const [lines, setLines] = useDraft<LineForm[]>("lines", () => {
    const stored = linesOf(doc).map(lineOf);
    return stored.length > 0 || kind.returnsGoods ? stored : [blankLine()];
  });
  const saving = useDocumentSave(kind.path, doc, CREDIT_CODES, onDone);
  const { setFailure, save } = saving;
  // A return of an invoice takes each line's tax from the invoice.
  const [rates, setRates] = useState<TaxRates | null>(null);
  const taxed = kind.returnsGoods && !!head.invoiceId && rates !== null;
  const tax = taxed ? round6(lines.reduce((s, l) => s + lineTax(l, rates ?? {}), 0)) : num(head.taxTotal) || 0;
  const subtotal = lines.reduce((s, l) => s + (num(l.qty) || 0) * (num(l.unitPrice) || 0), 0);
  const net = subtotal - (num(head.discountTotal) || 0) + tax;
  // A draft of an invoice's return: its rates and customer read again.
  useEffect(() => {
    if (!kind.returnsGoods || !head.invoiceId || rates !== null) return;
    let live = true;
    void callDocument(`${RETURN.path}/from-invoice/${head.invoiceId}`, {}, CREDIT_CODES).then((r) => {
      if (!live || !r.ok) return;
      const item = (r.body.item as Row) ?? {};
      setRates(ratesOf(item));
      if (Number(item.customerId) === head.customerId) setHead((h) => ({ ...h, customerTxt: String(item.customerTxt ?? "") }));
    });
    return () => {
      live = false;
    };
  }, [head.invoiceId]);

  async function chooseInvoice(value: string) {
    const chosen = invoices.find((i) => String(i.id) === value);
    setRates(null);
    const ids = {
      customerId: Number(chosen?.row.customerId) || 0,
      customerTxt: String(chosen?.row.customerTxt ?? ""),
      branchId: Number(chosen?.row.branchId) || 0,
      warehouseId: Number(chosen?.row.warehouseId) || 0,
    };
    setHead((h) => ({ ...h, invoiceId: value, ...ids }));
    setFailure(null);
    if (!kind.returnsGoods || !value) return;
    const r = await callDocument(`${RETURN.path}/from-invoice/${value}`, {}, CREDIT_CODES);
    if (!r.ok) return setFailure(r.failure);
    const item = (r.body.item as Row) ?? {};
    setRates(ratesOf(item));
    setHead((h) => ({
      ...h,
      customerId: Number(item.customerId) || h.customerId,
      customerTxt: Number(item.customerId) ? String(item.customerTxt ?? "") : h.customerTxt,
      branchId: Number(item.branchId) || h.branchId,
      warehouseId: Number(item.warehouseId) || h.warehouseId,
    }));
    setLines(linesOf(item).map(lineOf));
  }

  function submit() {
    // A debit note posts for a customer and an amount: it asks for both
    // before the round trip.
    if (kind.key === "debitNote") {
      const missing = !head.customerId ? "customerRequired" : !(Math.round(net * 1e6) > 0) ? "amountRequired" : "";
      if (missing) return setFailure({ text: t(`salesCredit.err.${missing}`), detail: "" });
    }
    void save({
      documentNo: head.documentNo.trim(),
      originalSalesInvoiceId: Number(head.invoiceId) || null,
      customerId: head.customerId || null,
      branchId: head.branchId || null,
      warehouseId: head.warehouseId || null,
      discountTotal: num(head.discountTotal),
      // The server takes an invoice's return tax from the invoice.
      ...(taxed ? {} : { taxTotal: num(head.taxTotal) }),
      notes: head.notes,
      lines: lines.map((l) => ({
        itemId: l.itemId,
        itemTxt: l.itemTxt,
        qty: num(l.qty),
        ...(kind.returnsGoods ? { conversionRate: l.conversionRate } : {}),
        unitPrice: num(l.unitPrice),
        reason: l.reason,
      })),
    });
  }

  const fields: HeadField[] = [
    { name: "documentNo", label: "salesCredit.documentNo", placeholder: "salesCredit.autoNumber" },
    {
      name: "originalSalesInvoiceId",
      label: "salesCredit.invoice",
      type: "choice",
      options: invoices,
      value: head.invoiceId,
      onChange: (v) => void chooseInvoice(v),
    },
    {
      name: "customerId",
      label: "salesCredit.customer",
      type: "own",
      control: (
        <PartyPicker
          type={2}
          value={head.customerId ? { id: head.customerId, label: head.customerTxt || `#${head.customerId}` } : null}
          onChange={(p: Picked | null) => setHead((h) => ({ ...h, customerId: p?.id ?? 0, customerTxt: p?.label ?? "" }))}
          name="customerId"
          testId="credit-customer"
        />
      ),
    },
    { name: "discountTotal", label: "salesCredit.discountTotal", type: "amount" },
    taxed
      ? {
          name: "taxTotal",
          label: "salesCredit.taxTotal",
          type: "own",
          control: (
            <output data-testid="credit-tax-total" data-value={String(tax)}>
              {money(tax)}
            </output>
          ),
        }
      : { name: "taxTotal", label: "salesCredit.taxTotal", type: "amount" },
    { name: "notes", label: "field.notes" },
  ];
  const columns: LineColumn<LineForm>[] = [
    { name: "itemTxt", label: "salesCredit.item", readOnly: (l) => l.itemId !== null },
    { name: "qty", label: "salesCredit.qty", type: "amount" },
    { name: "unitPrice", label: "salesCredit.unitPrice", type: "amount" },
    ...(taxed ? [{ name: "lineTax", label: "salesCredit.lineTax", type: "own" as const, testId: "credit-line-tax", cell: (l: LineForm) => money(lineTax(l, rates ?? {})) }] : []),
    { name: "reason", label: "salesCredit.reason" },
  ];
  return (
    <EditorFrame name="credit" titles={`salesCredit.${kind.key}`} doc={doc} saving={saving} onSubmit={submit} onCancel={onCancel}>
      <HeadFieldRow fields={fields} head={head} setHead={setHead} />
      <LineGrid columns={columns} lines={lines} setLines={setLines} blank={blankLine} totals={[{ value: t("salesCredit.netTotal"), span: taxed ? 3 : 2 }, { value: money(net), testId: "credit-editor-total" }, {}]} />
    </EditorFrame>
  );
}

const detailColumns: ReadColumn[] = [
  { label: "salesCredit.item", show: (l) => String(l.itemTxt ?? "") },
  { label: "salesCredit.qty", show: (l) => String(l.qty ?? "") },
  { label: "salesCredit.unitPrice", show: (l) => money(l.unitPrice) },
  { label: "salesCredit.lineTotal", show: (l) => money(l.lineTotal) },
];

// One document with its lines; a draft is edited, posted or cancelled here,
// a posted one taken back to draft. Posting and cancel answer the document
// as it now stands.
function CreditDetail({ kind, id, onClose }: { kind: CreditKind; id: number; onClose: () => void }) {
  const state = useDocument(`${kind.path}/${id}`, CREDIT_CODES);
  const { doc, reread } = state;
  return (
    <DetailFrame
      prefix="credit"
      state={state}
      title={t(`salesCredit.${kind.key}.detailTitle`)}
      lead={doc && eInvoiceRetryable(doc) && <EInvoiceRetryButton area={kind.key === "return" ? "sales-returns" : "sales-debit-notes"} row={doc} onDone={reread} />}
      steps={{ texts: "salesCredit", answer: "reply", cancel: "salesCredit.cancelDocument" }}
      closeLabel="salesCredit.close"
      onClose={onClose}
      editor={(doc, p) => <CreditEditor kind={kind} doc={doc} {...p} />}
    >
      {doc && (
        <Facts
          facts={[
            ["salesCredit.status", statusText(doc.status), "credit-status"],
            ["salesCredit.eInvoiceStatus", eInvoiceCell(doc), "credit-einvoice"],
            ["field.notes", doc.notes],
          ]}
        />
      )}
      <ReadLines
        testId="credit-detail-lines"
        columns={detailColumns}
        rows={linesOf(doc)}
        foot={
          doc && (
            <TotalsFoot
              rows={[
                { label: "salesCredit.taxTotal", span: 3, cells: [{ value: money(doc.taxTotal) }] },
                { label: "salesCredit.netTotal", span: 3, cells: [{ value: money(doc.netTotal), testId: "credit-total" }] },
              ]}
            />
          )
        }
      />
    </DetailFrame>
  );
}

function pageOf(kind: CreditKind, testId: string) {
  return documentListPage({
    testId,
    path: kind.path,
    columns: [
      { key: "documentNo", label: "salesCredit.documentNo", sort: "documentNo" },
      { key: "status", label: "salesCredit.status", sort: "status", show: (r: Row) => statusText(r.status) },
      { key: "netTotal", label: "salesCredit.netTotal", sort: "total", show: (r: Row) => money(r.netTotal) },
      eInvoiceColumn,
      { key: "notes", label: "field.notes" },
    ],
    codes: CREDIT_CODES,
    New: (p) => <CreditEditor kind={kind} doc={null} {...p} />,
    Detail: (p) => <CreditDetail kind={kind} {...p} />,
    canDelete: isDraft,
  });
}

// Sales returns: goods back from a posted invoice, into stock, credited.
export const SalesReturnsPage = withEInvoiceBar("sales-returns", pageOf(RETURN, "sales-returns"));
// Sales debit notes: an extra charge on a posted invoice.
export const SalesDebitNotesPage = withEInvoiceBar("sales-debit-notes", pageOf(DEBIT_NOTE, "sales-debit-notes"));
