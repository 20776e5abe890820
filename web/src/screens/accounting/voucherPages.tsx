import { useEffect, useState } from "react";
import { formatDate } from "../../i18n/format";
import { t } from "../../i18n/translate";
import { VOUCHER_CODES } from "../../i18n/voucherScreenMessages";
import { Row } from "../ListScreen";
import { documentListPage } from "../documentDialog";
import { callDocument, DetailFrame, EditorFrame, HeadField, HeadFieldRow, isDraft, LineColumn, LineGrid, rowsOf, useDocument, useDocumentSave } from "../documentEditor";
import { Facts, ReadColumn, ReadLines } from "../sales/salesDocParts";
import { useDraft } from "../editorDrafts";
import { money, num, Option, today } from "../documentInputs";
import { ChoiceInput, type Choice as Listed, choices, useBranchesAndCurrencies, usePreselectedBranchCurrency } from "../branchCurrency";
import { payTypeKey } from "../payTypes";
import { documentsTab } from "../partyChildTabs";
import { useSuggestedNumber } from "../suggestedNumber";

// The two voucher kinds: their route, payee and invoice keys.
interface VoucherKind {
  path: string;
  key: "receipt" | "payment";
  payee: "customer" | "vendor";
  payeeType: number;
  invoiceKey: "salesInvoiceId" | "purchaseInvoiceId";
}
const RECEIPT: VoucherKind = { path: "/v1/receipt-vouchers", key: "receipt", payee: "customer", payeeType: 2, invoiceKey: "salesInvoiceId" };
const PAYMENT: VoucherKind = { path: "/v1/payment-vouchers", key: "payment", payee: "vendor", payeeType: 1, invoiceKey: "purchaseInvoiceId" };

// A voucher's attachments; a posted one takes new ones but keeps what it
// has.
const VOUCHER_DOCUMENTS = {
  receipt: documentsTab("voucher-documents", (p) => `/v1/receipt-vouchers/${p.id}/documents`, { documentLocked: "voucher.err.documentLocked" }),
  payment: documentsTab("voucher-documents", (p) => `/v1/payment-vouchers/${p.id}/documents`, { documentLocked: "voucher.err.documentLocked" }),
};

interface PayLineForm {
  id: number;
  paymentMethodId: string;
  amount: string;
  chequeNo: string;
  accountName: string;
  // What the method's type asks of a line: the account the money goes
  // through, the card type, and the payee's bank details for a transfer.
  sourceBankAccountId: string;
  bankCardTypeId: string;
  beneficiaryBankDetailsId: string;
}
interface AllocForm {
  id: number;
  invoiceId: number;
  documentNo: string;
  openBalance: number;
  amount: string;
}

const blankPayLine = (): PayLineForm => ({ id: 0, paymentMethodId: "", amount: "", chequeNo: "", accountName: "", sourceBankAccountId: "", bankCardTypeId: "", beneficiaryBankDetailsId: "" });
const idText = (v: unknown) => (Number(v) > 0 ? String(v) : "");
const statusText = (s: unknown) => t(`voucher.status.${String(s ?? "draft").toLowerCase()}`);

const call = (path: string, init: RequestInit = {}) => callDocument(path, init, VOUCHER_CODES);

// The choices of a list route (none for no route), labelled by code and
// name unless the caller says otherwise.
function useOptions(path: string, label?: (r: Row) => string): Option[] {
  const [options, setOptions] = useState<Option[]>([]);
  useEffect(() => {
    let live = true;
    if (!path) {
      setOptions([]);
      return;
    }
    void choices(path).then((c) => live && setOptions(c.map((o) => (label ? { id: o.id, label: label(o.row) } : o))));
    return () => {
      live = false;
    };
    // The label is the caller's constant.
  }, [path]);
  return options;
}

const Choice = ChoiceInput;

// A new voucher or a draft: header, pay lines filled from the payment
// method, and the payee's open invoices to allocate to.
function VoucherEditor({ kind, doc, onDone, onCancel }: { kind: VoucherKind; doc: Row | null; onDone: (saved: Row) => void; onCancel: () => void }) {
  const payees = useOptions(`/v1/accounts?type=${kind.payeeType}&page=1&pageSize=500`);
  const { branches, currencies } = useBranchesAndCurrencies();
  const [methods, setMethods] = useState<Listed[]>([]);
  const accounts = useOptions("/v1/bank-accounts?sortBy=name&sortDir=asc&page=1&pageSize=500", (r) => String(r.name ?? ""));
  const cardTypes = useOptions("/v1/bank-card-types?sortBy=txt&sortDir=asc&page=1&pageSize=500");
  useEffect(() => {
    let live = true;
    void choices("/v1/payment-methods?page=1&pageSize=500", (r) => r.isActive !== false && payTypeKey(r.type) !== "credit").then((c) => live && setMethods(c));
    return () => {
      live = false;
    };
  }, []);
  const suggestedNo = useSuggestedNumber(doc ? null : `${kind.path}/suggest-document-no`);
  const [head, setHead] = useDraft("head", () => ({
    documentNo: String(doc?.documentNo ?? ""),
    docDate: String(doc?.docDate ?? today()).slice(0, 10),
    payeeId: idText(doc?.[`${kind.payee}Id`]),
    branchId: idText(doc?.branchId),
    currencyId: idText(doc?.currencyId),
    notes: String(doc?.notes ?? ""),
  }));
  usePreselectedBranchCurrency(!doc, head, setHead, branches, currencies);
  // The payee's bank details, for a transfer's beneficiary.
  const beneficiaries = useOptions(head.payeeId ? `/v1/accounts/${head.payeeId}/bank-details?page=1&pageSize=500` : "", (r) => [r.accountName, r.bankTxt, r.iban || r.accountNumber].filter(Boolean).join(" - "));
  const [payLines, setPayLines] = useDraft<PayLineForm[]>("payLines", () => {
    const out = rowsOf(doc?.payLines).map((l) => ({
      id: Number(l.id) || 0,
      paymentMethodId: String(l.paymentMethodId ?? ""),
      amount: String(l.amount ?? ""),
      chequeNo: String(l.chequeNo ?? ""),
      accountName: String(l.sourceBankAccountName ?? ""),
      sourceBankAccountId: idText(l.sourceBankAccountId),
      bankCardTypeId: idText(l.bankCardTypeId),
      beneficiaryBankDetailsId: idText(l.beneficiaryBankDetailsId),
    }));
    return out.length ? out : [blankPayLine()];
  });
  const [allocs, setAllocs] = useDraft<AllocForm[]>("allocs", () =>
    rowsOf(doc?.allocationLines).map((a) => ({
      id: Number(a.id) || 0,
      invoiceId: Number(a[kind.invoiceKey]) || 0,
      documentNo: String(a.invoiceDocumentNo ?? ""),
      openBalance: Number(a.openBalance ?? 0),
      amount: String(a.amount ?? ""),
    })),
  );
  const saving = useDocumentSave(kind.path, doc, VOUCHER_CODES, onDone);
  const { setFailure, save } = saving;

  // The payee's open invoices; those already allocated keep their amounts.
  useEffect(() => {
    if (!head.payeeId) return;
    let live = true;
    void call(`${kind.path}/open-invoices?${kind.payee}Id=${head.payeeId}`).then((r) => {
      if (!live || !r.ok) return;
      setAllocs((current) => {
        const kept = new Map(current.map((a) => [a.invoiceId, a]));
        const open = rowsOf(r.body.items).map((i) => {
          const had = kept.get(Number(i.id));
          kept.delete(Number(i.id));
          return { id: had?.id ?? 0, invoiceId: Number(i.id), documentNo: String(i.documentNo ?? ""), openBalance: Number(i.openBalance ?? 0), amount: had?.amount ?? "" };
        });
        return [...current.filter((a) => kept.has(a.invoiceId) && a.id > 0), ...open];
      });
    });
    return () => {
      live = false;
    };
  }, [kind.path, kind.payee, head.payeeId]);

  const setPayLine = (i: number, patch: Partial<PayLineForm>) => setPayLines((ls) => ls.map((l, k) => (k === i ? { ...l, ...patch } : l)));
  async function chooseMethod(i: number, id: string) {
    setPayLine(i, { paymentMethodId: id, accountName: "", sourceBankAccountId: "", bankCardTypeId: "", beneficiaryBankDetailsId: "" });
    if (!id) return;
    const r = await call(`${kind.path}/payment-method/${id}/resolve${head.branchId ? `?branchId=${head.branchId}` : ""}`);
    if (!r.ok) return setFailure(r.failure);
    const item = (r.body.item as Row) ?? {};
    setPayLine(i, { accountName: String(item.bankAccountName ?? ""), sourceBankAccountId: idText(item.bankAccountId), bankCardTypeId: idText(item.bankCardTypeId ?? item.cardTypeId) });
  }
  const typeOf = (l: PayLineForm) => payTypeKey(methods.find((m) => String(m.id) === l.paymentMethodId)?.row.type);
  const paid = payLines.reduce((s, l) => s + (num(l.amount) || 0), 0);
  const allocated = allocs.reduce((s, a) => s + (num(a.amount) || 0), 0);

  const submit = () =>
    void save({
      documentNo: head.documentNo.trim(),
      docDate: head.docDate,
      [`${kind.payee}Id`]: Number(head.payeeId) || 0,
      branchId: Number(head.branchId) || 0,
      currencyId: Number(head.currencyId) || 0,
      notes: head.notes,
      payLines: payLines
        .filter((l) => l.paymentMethodId)
        .map((l, i) => ({
          id: l.id || undefined,
          paymentMethodId: Number(l.paymentMethodId),
          amount: num(l.amount),
          chequeNo: l.chequeNo,
          sourceBankAccountId: Number(l.sourceBankAccountId) || null,
          bankCardTypeId: Number(l.bankCardTypeId) || null,
          beneficiaryBankDetailsId: Number(l.beneficiaryBankDetailsId) || null,
          sortOrder: i + 1,
        })),
      allocationLines: allocs.filter((a) => num(a.amount) > 0).map((a, i) => ({ id: a.id || undefined, [kind.invoiceKey]: a.invoiceId, amount: num(a.amount), sortOrder: i + 1 })),
    });

  const fields: HeadField[] = [
    { name: "documentNo", label: "voucher.documentNo", placeholder: suggestedNo || "voucher.autoNumber" },
    { name: "docDate", label: "voucher.docDate", type: "date" },
    { name: "payeeId", label: `voucher.${kind.payee}`, type: "choice", options: payees },
    { name: "branchId", label: "voucher.branch", type: "choice", options: branches },
    { name: "currencyId", label: "voucher.currency", type: "choice", options: currencies },
    { name: "notes", label: "field.notes" },
  ];
  const columns: LineColumn<PayLineForm>[] = [
    { name: "paymentMethodId", label: "voucher.method", type: "choice", options: methods, onChange: (i, v) => void chooseMethod(i, v) },
    { name: "account", label: "voucher.account", type: "own", cell: (l) => l.accountName, testId: "voucher-line-account" },
    {
      name: "sourceBankAccountId",
      label: "voucher.sourceAccount",
      type: "choice",
      options: accounts,
      put: (v) => ({ sourceBankAccountId: v, accountName: accounts.find((a) => String(a.id) === v)?.label ?? "" }),
    },
    { name: "amount", label: "voucher.amount", type: "amount" },
    { name: "chequeNo", label: "voucher.chequeNo" },
    {
      name: "bankCardTypeId",
      label: "voucher.cardType",
      type: "own",
      cell: (l, i) =>
        ["creditCards", "pointOfSale"].includes(typeOf(l)) && <Choice name="bankCardTypeId" ariaLabel={t("voucher.cardType")} value={l.bankCardTypeId} options={cardTypes} onChange={(v) => setPayLine(i, { bankCardTypeId: v })} />,
    },
    {
      name: "beneficiaryBankDetailsId",
      label: "voucher.beneficiary",
      type: "own",
      cell: (l, i) =>
        typeOf(l) === "bankTransfer" && (
          <Choice name="beneficiaryBankDetailsId" ariaLabel={t("voucher.beneficiary")} value={l.beneficiaryBankDetailsId} options={beneficiaries} onChange={(v) => setPayLine(i, { beneficiaryBankDetailsId: v })} />
        ),
    },
  ];
  const allocating: LineColumn<AllocForm>[] = [
    { name: "invoice", label: "voucher.invoice", type: "own", cell: (a) => a.documentNo },
    { name: "openBalance", label: "voucher.openBalance", type: "own", cell: (a) => money(a.openBalance) },
    { name: "allocate", label: "voucher.allocate", type: "amount", get: (a) => a.amount, put: (v) => ({ amount: v }) },
  ];
  return (
    <EditorFrame name="voucher" titles={`voucher.${kind.key}`} doc={doc} saving={saving} onSubmit={submit} onCancel={onCancel}>
      <HeadFieldRow fields={fields} head={head} setHead={setHead} />
      <h3>{t("voucher.payLines")}</h3>
      <LineGrid
        testId="voucher-pay-lines"
        columns={columns}
        lines={payLines}
        setLines={setPayLines}
        blank={blankPayLine}
        minLines={1}
        totals={[{ value: t("voucher.paid"), span: 2 }, { value: money(paid), testId: "voucher-paid" }, { span: 5 }]}
      />
      <h3>{t("voucher.allocations")}</h3>
      <LineGrid
        testId="voucher-allocations"
        columns={allocating}
        lines={allocs}
        setLines={setAllocs}
        fixed
        rowAttrs={(a) => ({ "data-invoice": a.documentNo })}
        totals={[
          { value: t("voucher.allocated"), span: 2 },
          { value: money(allocated), testId: "voucher-allocated" },
        ]}
      />
    </EditorFrame>
  );
}

// What each invoice owed before the voucher and what it leaves open after
// it: a settled invoice shows nothing left.
const allocationColumns: ReadColumn[] = [
  { label: "voucher.invoice", show: (a) => String(a.invoiceDocumentNo ?? "") },
  { label: "voucher.openBefore", show: (a) => money(a.openBalance) },
  { label: "voucher.allocate", show: (a) => money(a.amount) },
  { label: "voucher.openAfter", show: (a) => money(a.openBalanceAfter) },
];

// One voucher: a draft is edited, posted or cancelled here, a posted one
// unposted back to a draft.
function VoucherDetail({ kind, id, onClose }: { kind: VoucherKind; id: number; onClose: () => void }) {
  const state = useDocument(`${kind.path}/${id}`, VOUCHER_CODES);
  const { doc } = state;
  return (
    <DetailFrame
      prefix="voucher"
      state={state}
      title={t(`voucher.${kind.key}.detailTitle`)}
      number={<span data-testid="voucher-number">{String(doc?.documentNo ?? "")}</span>}
      steps={{ texts: "voucher", answer: "reply", cancel: "voucher.cancel" }}
      attachments={{ testId: "voucher-documents-section", Tab: VOUCHER_DOCUMENTS[kind.key] }}
      closeLabel="voucher.close"
      onClose={onClose}
      editor={(doc, p) => <VoucherEditor kind={kind} doc={doc} {...p} />}
    >
      {doc && (
        <Facts
          facts={[
            ["voucher.docDate", formatDate(doc.docDate)],
            ["voucher.status", statusText(doc.status), "voucher-status"],
            [`voucher.${kind.payee}`, doc[`${kind.payee}Txt`]],
            ["voucher.total", money(doc.paymentTotal), "voucher-total"],
          ]}
        />
      )}
      <ReadLines testId="voucher-detail-allocations" columns={allocationColumns} rows={rowsOf(doc?.allocationLines)} />
    </DetailFrame>
  );
}

function pageOf(kind: VoucherKind) {
  return documentListPage({
    testId: `${kind.key}-vouchers`,
    path: kind.path,
    columns: [
      { key: "documentNo", label: "voucher.documentNo", sort: "documentNo" },
      { key: "docDate", label: "voucher.docDate", sort: "date", show: (r: Row) => formatDate(r.docDate) },
      { key: `${kind.payee}Txt`, label: `voucher.${kind.payee}`, sort: kind.payee },
      { key: "status", label: "voucher.status", sort: "status", show: (r: Row) => statusText(r.status) },
      { key: "paymentTotal", label: "voucher.total", sort: "total", show: (r: Row) => money(r.paymentTotal) },
    ],
    codes: VOUCHER_CODES,
    New: (p) => <VoucherEditor kind={kind} doc={null} {...p} />,
    Detail: (p) => <VoucherDetail kind={kind} {...p} />,
    canDelete: isDraft,
  });
}

// Receipt vouchers: money a customer pays in, allocated to its invoices.
export const ReceiptVouchersPage = pageOf(RECEIPT);
// Payment vouchers: money paid out to a vendor against its invoices.
export const PaymentVouchersPage = pageOf(PAYMENT);
