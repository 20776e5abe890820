import { useEffect, useMemo, useReducer, useState } from "react";
import { DateField } from "../../shared/DateField";
import { readKey, removeKey } from "../../api/storage";
import { loadDisplaySettings } from "../../i18n/systemSettings";
import { t } from "../../i18n/translate";
import { Column, ConfirmDelete, ErrorLine, ListButtons, ListRows, ListToolbar, Row, useLoadedRows } from "../ListScreen";
import { money, num, today } from "../documentInputs";
import { initialListState, listQueryString, listReducer, readListReply } from "../listQuery";
import { Picked, storedPick } from "../recordPickers";
import { day, Facts, HeadFields, itemColumns, ReadColumn, ReadLines } from "./salesDocParts";
import { BarcodeInput, CatalogEntry, CatalogSearch, OPEN_FROM_ORDER, SalesFailure, salesStatusText } from "./salesCatalog";
import { invoiceTotals, LineInput, lineAmounts } from "./salesAmounts";
import { SALES_CODES } from "../../i18n/salesScreenMessages";
import { eInvoiceColumn, EInvoiceToolbar } from "./einvoiceParts";
import { Choice, choices, ChoiceSelect, useBranchesAndCurrencies, usePreselectedBranchCurrency } from "../branchCurrency";
import { payTypeKey } from "../payTypes";
import type { NewDocumentProps } from "../documentDialog";
import { DetailFrame, EditorFrame, editAction, LineColumn, LineGrid, linesOf, useDocument, useDocumentSave } from "../documentEditor";
import { DraftScope, useDraft } from "../editorDrafts";
import { documentsTab } from "../partyChildTabs";
import { useSuggestedNumber } from "../suggestedNumber";
import { InvoiceInstallments } from "./salesInstallmentPages";

const INVOICES = "/v1/sales-invoices";

const editable = (r: Row | null) => !!r && ["Draft", "Held"].includes(String(r.status || "Draft"));

interface LineForm {
  // The line as stored (or as the catalogue gave it), for what the form
  // does not show.
  stored: Row;
  id: number;
  itemId: number;
  label: string;
  unitTxt: string;
  conversionRate: number;
  qty: string;
  unitPrice: string;
  discountPercent: string;
  taxId: number | null;
  taxPercent: string;
}

interface TenderForm {
  stored: Row;
  id: number;
  paymentMethodId: string;
  amount: string;
}

function useInvoiceLookups() {
  const { branches, currencies } = useBranchesAndCurrencies();
  const [methods, setMethods] = useState<Choice[]>([]);
  useEffect(() => {
    let live = true;
    void choices("/v1/payment-methods?page=1&pageSize=500", (r) => r.isActive !== false && r.showInSales !== false).then((c) => live && setMethods(c));
    return () => {
      live = false;
    };
  }, []);
  return { branches, currencies, methods };
}

const positive = (v: unknown) => (Number(v) > 0 ? Number(v) : null);

function lineOfStored(l: Row): LineForm {
  return {
    stored: l,
    id: Number(l.id) || 0,
    itemId: Number(l.sourceId) || 0,
    label: [l.code, l.txt].filter(Boolean).join(" - "),
    unitTxt: String(l.unitTxt ?? ""),
    conversionRate: Number(l.conversionRate) > 0 ? Number(l.conversionRate) : 1,
    qty: String(l.qty ?? ""),
    unitPrice: String(l.unitPrice ?? ""),
    discountPercent: String(l.discountPercent ?? "0"),
    taxId: positive(l.taxId),
    taxPercent: String(l.taxPercent ?? "0"),
  };
}

function lineOfEntry(e: CatalogEntry): LineForm {
  return {
    stored: { lineKind: "Item", code: e.code, txt: e.txt },
    id: 0,
    itemId: e.id,
    label: [e.code, e.txt].filter(Boolean).join(" - "),
    unitTxt: e.unitTxt,
    conversionRate: e.conversionRate,
    qty: "1",
    unitPrice: String(e.salePrice),
    discountPercent: "0",
    taxId: e.taxId,
    taxPercent: String(e.taxPercent),
  };
}

const lineInput = (l: LineForm): LineInput => ({
  qty: num(l.qty),
  unitPrice: num(l.unitPrice),
  discountPercent: num(l.discountPercent),
  // A percent wins; an amount stored beside none is kept.
  discountAmount: num(l.discountPercent) > 0 ? 0 : Number(l.stored.discountAmount ?? 0) || 0,
  taxPercent: num(l.taxPercent),
  conversionRate: l.conversionRate,
});

// The discount on the whole of a stored invoice: what its discount total
// holds beyond its lines' discounts.
function storedInvoiceDiscount(doc: Row | null): string {
  if (!doc) return "";
  const lines = Array.isArray(doc.lines) ? (doc.lines as Row[]) : [];
  const own = lines.reduce((s, l) => s + Math.round((Number(l.discountAmount) || 0) * 1e6), 0);
  const d = Math.round((Number(doc.discountTotal) || 0) * 1e6) - own;
  return d > 0 ? String(d / 1e6) : "";
}

// Members of the stored invoice an edit here leaves as they are.
const KEPT = [
  "externalRef",
  "dueDate",
  "profileCode",
  "salesChannel",
  "fulfillmentMode",
  "invoiceClassification",
  "customerPhone1",
  "customerPhone2",
  "customerAddress",
  "exchangeRate",
  "costCenterId",
  "buildingId",
  "departmentId",
  "diningTableId",
  "guests",
  "workShiftId",
  "posMeta",
  "posCashSessionId",
  "salesOrderId",
  "status",
];

// The editor of a new invoice or of a draft: header, lines from the
// catalogue or a scanned barcode, tenders, and the totals previewed as the
// server will work them out.
function InvoiceEditor({ doc, onDone, onCancel }: NewDocumentProps & { doc: Row | null }) {
  const { branches, currencies, methods } = useInvoiceLookups();
  const suggestedNo = useSuggestedNumber(doc ? null : `${INVOICES}/suggest-document-no`);
  const storedDate = String(doc?.docDate ?? "");
  const [head, setHead] = useDraft("head", () => ({
    documentNo: String(doc?.documentNo ?? ""),
    docDate: (storedDate || today()).slice(0, 10),
    branchId: doc?.branchId ? String(doc.branchId) : "",
    currencyId: doc?.currencyId ? String(doc.currencyId) : "",
    externalRef: String(doc?.externalRef ?? ""),
    notes: String(doc?.notes ?? ""),
    taxInclusive: doc?.taxInclusive === true,
    invoiceDiscount: storedInvoiceDiscount(doc),
  }));
  const [customer, setCustomer] = useDraft<Picked | null>("customer", () => storedPick(doc, "customerId", "customerTxt"));
  const [warehouse, setWarehouse] = useDraft<Picked | null>("warehouse", () => storedPick(doc, "warehouseId", "warehouseTxt"));
  const [lines, setLines] = useDraft<LineForm[]>("lines", () => linesOf(doc).map(lineOfStored));
  const [tenders, setTenders] = useDraft<TenderForm[]>("tenders", () =>
    (Array.isArray(doc?.payLines) ? (doc!.payLines as Row[]) : []).map((p) => ({ stored: p, id: Number(p.id) || 0, paymentMethodId: String(p.paymentMethodId ?? ""), amount: String(p.amount ?? "") })),
  );
  const saving = useDocumentSave(INVOICES, doc, SALES_CODES, onDone);

  usePreselectedBranchCurrency(!doc, head, setHead, branches, currencies);

  const setTender = (i: number, patch: Partial<TenderForm>) => setTenders((ts) => ts.map((p, k) => (k === i ? { ...p, ...patch } : p)));
  const add = (e: CatalogEntry) => setLines((ls) => [...ls, lineOfEntry(e)]);

  const preview = useMemo(() => invoiceTotals(lines.map(lineInput), num(head.invoiceDiscount), head.taxInclusive), [lines, head.invoiceDiscount, head.taxInclusive]);
  const tendered = tenders.reduce((s, p) => s + Math.round((num(p.amount) || 0) * 1e6), 0) / 1e6;
  const remaining = Math.round((preview.totals.netTotal - tendered) * 1e6) / 1e6;
  // The customer's credit takes what no tender pays.
  const creditMethod = methods.find((m) => payTypeKey(m.row.type) === "credit");
  const restOnCredit = () => creditMethod && setTenders((ts) => [...ts, { stored: {}, id: 0, paymentMethodId: String(creditMethod.id), amount: String(remaining) }]);
  const payRest = (i: number) => setTender(i, { amount: String(Math.round(((num(tenders[i].amount) || 0) + remaining) * 1e6) / 1e6) });

  function submit() {
    const kept = Object.fromEntries(KEPT.filter((k) => doc && doc[k] !== null && doc[k] !== undefined && doc[k] !== "").map((k) => [k, doc![k]]));
    const discount = num(head.invoiceDiscount);
    const dateTyped = head.docDate !== (storedDate || today()).slice(0, 10);
    void saving.save({
      ...kept,
      documentNo: head.documentNo.trim(),
      // An untouched date keeps the stored moment (a new invoice: now).
      docDate: dateTyped ? head.docDate : storedDate,
      customerId: customer?.id ?? null,
      branchId: Number(head.branchId) || null,
      currencyId: Number(head.currencyId) || null,
      warehouseId: warehouse?.id ?? null,
      externalRef: head.externalRef,
      notes: head.notes,
      taxInclusive: head.taxInclusive,
      ...(discount > 0 ? { invoiceDiscountAmount: discount } : {}),
      lines: lines.map((l, i) => ({
        ...l.stored,
        id: l.id || undefined,
        lineKind: String(l.stored.lineKind || "Item"),
        sourceId: l.itemId || null,
        unitTxt: l.unitTxt,
        conversionRate: l.conversionRate,
        qty: num(l.qty),
        unitPrice: num(l.unitPrice),
        discountPercent: num(l.discountPercent),
        discountAmount: lineInput(l).discountAmount,
        taxId: l.taxId,
        taxPercent: num(l.taxPercent),
        sortOrder: i,
      })),
      payLines: tenders.map((p, i) => ({ ...p.stored, id: p.id || undefined, paymentMethodId: Number(p.paymentMethodId) || 0, amount: num(p.amount), sortOrder: i })),
    });
  }

  const columns: LineColumn<LineForm>[] = [
    ...itemColumns<LineForm>(),
    { name: "qty", label: "sales.qty", type: "amount" },
    { name: "unitPrice", label: "sales.unitPrice", type: "amount" },
    { name: "discountPercent", label: "sales.discountPercent", type: "percent" },
    { name: "taxPercent", label: "sales.taxPercent", type: "amount" },
    {
      name: "lineTotal",
      label: "sales.lineTotal",
      type: "own",
      testId: "sales-line-total",
      cell: (l) => {
        const priced = lineAmounts(lineInput(l), head.taxInclusive);
        return priced.ok ? money(priced.ok.lineTotal) : "—";
      },
    },
  ];
  const tenderColumns: LineColumn<TenderForm>[] = [
    { name: "paymentMethodId", label: "sales.paymentMethod", type: "choice", options: methods },
    { name: "amount", label: "sales.amount", type: "amount" },
  ];
  const blankTender = (): TenderForm => ({ stored: {}, id: 0, paymentMethodId: methods[0] ? String(methods[0].id) : "", amount: "" });
  const refused = preview.error;
  return (
    <EditorFrame name="sales-invoice" titles="sales.invoice" doc={doc} saving={saving} onSubmit={submit} onCancel={onCancel} saveTestId="sales-save">
      <HeadFields head={head} setHead={setHead} customer={customer} setCustomer={setCustomer} warehouse={warehouse} setWarehouse={setWarehouse} branches={branches} suggestedNo={suggestedNo}>
        <ChoiceSelect label="sales.currency" name="currencyId" value={head.currencyId} options={currencies} onChange={(v) => setHead({ ...head, currencyId: v })} />
        <label className="field">
          <span>{t("sales.externalRef")}</span>
          <input name="externalRef" value={head.externalRef} onChange={(e) => setHead({ ...head, externalRef: e.target.value })} />
        </label>
        <label className="field">
          <span>{t("sales.taxInclusive")}</span>
          <input name="taxInclusive" type="checkbox" checked={head.taxInclusive} onChange={(e) => setHead({ ...head, taxInclusive: e.target.checked })} />
        </label>
      </HeadFields>
      <div className="field-row">
        <CatalogSearch warehouseId={warehouse?.id} onPick={add} />
        <BarcodeInput warehouseId={warehouse?.id} onPick={add} onFailure={saving.setFailure} />
      </div>
      <LineGrid testId="sales-lines" columns={columns} lines={lines} setLines={setLines} minLines={0} prefix="sales" />
      {refused && (
        <p className="message error" data-testid="sales-line-refused">
          {t("sales.lineRefused")
            .replace("{n}", String(refused.line + 1))
            .replace("{reason}", t(`sales.err.${refused.code}`))}
        </p>
      )}
      <fieldset className="field-row" data-testid="sales-preview">
        <legend>{t("sales.preview")}</legend>
        <Figure label="sales.subtotal" value={preview.totals.subtotal} testId="preview-subtotal" />
        <Figure label="sales.discountTotal" value={preview.totals.discountTotal} testId="preview-discountTotal" />
        <Figure label="sales.taxTotal" value={preview.totals.taxTotal} testId="preview-taxTotal" />
        <Figure label="sales.netTotal" value={preview.totals.netTotal} testId="preview-netTotal" />
        <label className="field">
          <span>{t("sales.invoiceDiscount")}</span>
          <input name="invoiceDiscount" type="number" step="any" min="0" value={head.invoiceDiscount} onChange={(e) => setHead({ ...head, invoiceDiscount: e.target.value })} />
        </label>
      </fieldset>
      <LineGrid
        testId="sales-tenders"
        columns={tenderColumns}
        lines={tenders}
        setLines={setTenders}
        blank={blankTender}
        minLines={0}
        prefix="sales"
        addLabel="sales.addTender"
        addTestId="tender-add"
        lineActions={(_, i) => (
          <button type="button" className="secondary" data-testid="tender-pay-rest" onClick={() => payRest(i)}>
            {t("sales.payRest")}
          </button>
        )}
        below={
          customer &&
          creditMethod &&
          remaining > 0 && (
            <button type="button" className="secondary" data-testid="tender-rest-on-credit" onClick={restOnCredit}>
              {t("sales.restOnCredit")}
            </button>
          )
        }
        totals={[
          {
            span: 2,
            value: (
              <>
                {t("sales.remaining")}: <span data-testid="tender-remaining">{money(remaining)}</span>
              </>
            ),
          },
        ]}
      />
    </EditorFrame>
  );
}

function Figure({ label, value, testId }: { label: string; value: unknown; testId: string }) {
  return (
    <span className="field">
      <span>{t(label)}</span>
      <output data-testid={testId} data-value={String(Number(value ?? 0))}>
        {money(value)}
      </output>
    </span>
  );
}

// The supervisor's approval of a discount above the cashier's caps: the
// name and password go with this one post and are forgotten with the dialog.
function SupervisorDialog({ failure, busy, onPost, onCancel }: { failure: SalesFailure | null; busy: boolean; onPost: (username: string, password: string) => void; onCancel: () => void }) {
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="sales-supervisor">
      <form
        className="card dialog"
        onSubmit={(e) => {
          e.preventDefault();
          onPost(username, password);
        }}
      >
        <h2>{t("sales.supervisorTitle")}</h2>
        <p>{t("sales.supervisorHint")}</p>
        <label className="field">
          <span>{t("sales.supervisorUsername")}</span>
          <input name="supervisorUsername" autoComplete="off" value={username} onChange={(e) => setUsername(e.target.value)} />
        </label>
        <label className="field">
          <span>{t("sales.supervisorPassword")}</span>
          <input name="supervisorPassword" type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        <ErrorLine failure={failure} />
        <div className="actions">
          <button type="submit" data-testid="sales-supervisor-post" disabled={busy || !username.trim() || !password}>
            {t("sales.supervisorPost")}
          </button>
          <button type="button" className="secondary" data-dialog-close onClick={onCancel}>
            {t("list.cancel")}
          </button>
        </div>
      </form>
    </div>
  );
}

// An invoice's attachments: open, held and posted invoices take every
// change, a cancelled one keeps them as they are.
const InvoiceDocuments = documentsTab("sales-invoice-documents", (p) => `${INVOICES}/${p.id}/documents`);

// One invoice as the server keeps it: lines, totals and tenders; a draft is
// edited, posted or cancelled here, a posted one taken back to draft, a
// cancelled one only read.
function InvoiceDetail({ id, onClose }: { id: number; onClose: () => void }) {
  const state = useDocument(`${INVOICES}/${id}`, SALES_CODES);
  const { doc, busy, step } = state;
  const [supervisor, setSupervisor] = useState<{ failure: SalesFailure | null } | null>(null);

  // Above the cashier's caps a supervisor may approve the post.
  async function post(approval?: { supervisorUsername: string; supervisorPassword: string }) {
    const overCaps = (f: SalesFailure) => f.code === "discountExceedsCashierMax" && (setSupervisor({ failure: approval ? f : null }), true);
    if (await step("post", "reply", approval, overCaps)) setSupervisor(null);
  }

  const payLines = Array.isArray(doc?.payLines) ? (doc!.payLines as Row[]) : [];
  const open = editable(doc);
  return (
    <DetailFrame
      prefix="sales"
      testId="sales-invoice-detail"
      state={state}
      readOnly={doc ? !open : undefined}
      title={t("sales.invoice.detailTitle")}
      number={<span data-testid="sales-document-no">{String(doc?.documentNo ?? "")}</span>}
      actions={[
        { id: "unpost", label: "sales.unpost", show: String(doc?.status ?? "") === "Posted", run: () => void step("unpost", "reply") },
        { id: "post", label: "sales.post", show: open, run: () => void post(), primary: true },
        { id: "cancel", label: "sales.cancelInvoice", show: open, run: () => void step("cancel", "reply") },
        editAction(open, state),
      ]}
      closeLabel="sales.close"
      onClose={onClose}
      editor={(doc, p) => <InvoiceEditor doc={doc} {...p} />}
      attachments={{ testId: "sales-invoice-documents-section", Tab: InvoiceDocuments }}
      over={supervisor && <SupervisorDialog failure={supervisor.failure} busy={busy} onCancel={() => setSupervisor(null)} onPost={(supervisorUsername, supervisorPassword) => void post({ supervisorUsername, supervisorPassword })} />}
    >
      {doc && (
        <Facts
          facts={[
            ["sales.docDate", day(doc.docDate)],
            ["sales.status", salesStatusText(doc.status), "sales-status"],
            ["sales.customer", doc.customerTxt],
            ["sales.externalRef", doc.externalRef, "sales-external-ref"],
            ["sales.fromOrder", doc.salesOrderDocumentNo],
            ["sales.notes", doc.notes],
          ]}
        />
      )}
      <ReadLines testId="sales-detail-lines" columns={DETAIL_LINES} rows={linesOf(doc)} />
      {doc && (
        <div className="field-row" data-testid="sales-totals">
          {(["subtotal", "discountTotal", "taxTotal", "netTotal", "paidTotal", "creditTotal"] as const).map((k) => (
            <Figure key={k} label={`sales.${k}`} value={doc[k]} testId={`total-${k}`} />
          ))}
        </div>
      )}
      {payLines.length > 0 && <ReadLines testId="sales-detail-tenders" columns={DETAIL_TENDERS} rows={payLines} />}
      {doc && Number(doc.creditTotal) > 0 && <InvoiceInstallments invoiceId={id} />}
    </DetailFrame>
  );
}

const DETAIL_LINES: ReadColumn[] = [
  { label: "sales.item", show: (l) => [l.code, l.txt].filter(Boolean).join(" - ") },
  { label: "sales.qty", show: (l) => String(l.qty ?? "") },
  { label: "sales.unitPrice", show: (l) => money(l.unitPrice) },
  { label: "sales.discountTotal", show: (l) => money(l.discountAmount) },
  { label: "sales.taxTotal", show: (l) => money(l.lineTax) },
  { label: "sales.lineTotal", show: (l) => money(l.lineTotal) },
];

const DETAIL_TENDERS: ReadColumn[] = [
  { label: "sales.paymentMethod", show: (p) => String(p.paymentMethodTxt ?? "") },
  { label: "sales.amount", show: (p) => money(p.amount) },
];

const STATUSES = ["Draft", "Held", "Posted", "Cancelled"];

const columns: Column[] = [
  { key: "documentNo", label: "sales.documentNo", sort: "documentNo" },
  { key: "docDate", label: "sales.docDate", sort: "date", show: (r) => day(r.docDate) },
  { key: "customerTxt", label: "sales.customer", sort: "customer" },
  { key: "status", label: "sales.status", sort: "status", show: (r) => salesStatusText(r.status) },
  { key: "netTotal", label: "sales.netTotal", sort: "total", show: (r) => money(r.netTotal) },
  eInvoiceColumn,
  { key: "externalRef", label: "sales.externalRef" },
  { key: "salesOrderDocumentNo", label: "sales.fromOrder" },
];

// The invoice a sales order's screen left for this one, read once.
function handedInvoice(): number | null {
  const raw = readKey("session", OPEN_FROM_ORDER);
  if (raw === null) return null;
  try {
    const id = Number((JSON.parse(raw) as { id?: unknown }).id);
    return id > 0 ? id : null;
  } catch {
    return null;
  }
}

// Sales invoices: the list with its filters, a new invoice typed with the
// catalogue, and each invoice's detail with post and cancel.
export function SalesInvoicesPage({ startNew }: { startNew?: boolean }) {
  const display = loadDisplaySettings();
  const [state, dispatch] = useReducer(listReducer, display, (d) => ({ ...initialListState(d, "id"), sortDir: "desc" as const }));
  const [filters, setFilters] = useState({ status: "", dateFrom: "", dateTo: "" });
  // The invoice a sales order handed over wins over the one left open.
  const [handed] = useState(handedInvoice);
  const [opened, setOpened] = useDraft<number | "new" | null>("opened", () => (startNew ? "new" : null), handed ?? undefined);
  const [confirmDelete, setConfirmDelete] = useState(false);
  useEffect(() => removeKey("session", OPEN_FROM_ORDER), []);
  const query = listQueryString(state, filters);
  const page = useLoadedRows(`${INVOICES}?${query}`, INVOICES, SALES_CODES, readListReply<Row>);
  const { total, loading, selected, reload, remove } = page;
  const filter = (patch: Partial<typeof filters>) => {
    setFilters((f) => ({ ...f, ...patch }));
    dispatch({ type: "page", page: 1, totalCount: total });
  };
  const close = () => {
    setOpened(null);
    reload();
  };

  return (
    <section className="list-screen" data-testid="sales-invoices" data-loading={loading}>
      <ListToolbar dispatch={dispatch}>
        <select name="status" aria-label={t("sales.status")} value={filters.status} onChange={(e) => filter({ status: e.target.value })}>
          <option value="">{t("sales.filterStatus")}</option>
          {STATUSES.map((s) => (
            <option key={s} value={s}>
              {salesStatusText(s)}
            </option>
          ))}
        </select>
        <label>
          {t("sales.dateFrom")} <DateField name="dateFrom" value={filters.dateFrom} onChange={(v) => filter({ dateFrom: v })} />
        </label>
        <label>
          {t("sales.dateTo")} <DateField name="dateTo" value={filters.dateTo} onChange={(v) => filter({ dateTo: v })} />
        </label>
        <ListButtons onNew={() => setOpened("new")} selected={selected} onEdit={(r) => setOpened(Number(r.id))} canDelete={editable(selected)} onDelete={() => setConfirmDelete(true)} onRefresh={reload} />
      </ListToolbar>
      <EInvoiceToolbar area="sales-invoices" selected={selected} onChanged={reload} />
      <ListRows columns={columns} state={state} dispatch={dispatch} page={page} onOpen={(r) => setOpened(Number(r.id))} allowAll={display.allowListAll} />
      {opened === "new" && (
        <DraftScope name="new">
          <InvoiceEditor doc={null} onCancel={close} onDone={(saved) => (Number(saved.id) > 0 ? setOpened(Number(saved.id)) : close())} />
        </DraftScope>
      )}
      {typeof opened === "number" && (
        <DraftScope key={opened} name={`invoice-${opened}`}>
          <InvoiceDetail id={opened} onClose={close} />
        </DraftScope>
      )}
      {confirmDelete && selected && (
        <ConfirmDelete
          onYes={() => {
            setConfirmDelete(false);
            void remove();
          }}
          onNo={() => setConfirmDelete(false)}
        />
      )}
    </section>
  );
}
