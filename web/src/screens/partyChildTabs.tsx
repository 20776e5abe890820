import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { childRowsTab } from "./childRows";
import { ErrorLine, Failure, failureOf, FieldControlProps, offline, Row } from "./ListScreen";
import { pickers } from "./recordPickers";

const yesNo = (v: unknown) => (v === true ? t("common.yes") : t("common.no"));
const under = (parent: Row, rest: string) => `/v1/accounts/${parent.id}/${rest}`;

// The document's file: the one stored, or one the user uploads now; the
// field keeps the uploaded file's id.
export function FileControl({ name, value, onChange, row }: FieldControlProps) {
  const [shown, setShown] = useState(() => (typeof row?.fileName === "string" ? row.fileName : ""));
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  // A stored file whose row carries no name is named from its own record.
  useEffect(() => {
    if (shown || !(Number(value) > 0)) return;
    let live = true;
    void apiRequest(`/v1/files/${Number(value)}/meta`)
      .then(async (res) => (res.ok ? await readBody(res) : null))
      .then((body) => live && typeof body?.fileName === "string" && body.fileName && setShown(body.fileName))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [value, shown]);
  async function upload(file: File) {
    setBusy(true);
    setFailure(null);
    const form = new FormData();
    form.append("file", file, file.name);
    try {
      const res = await apiRequest("/v1/files", { method: "POST", body: form });
      if (!res.ok) return setFailure(await failureOf(res, FILE_CODES));
      const body = await readBody(res);
      setShown(typeof body?.fileName === "string" ? body.fileName : file.name);
      onChange(String(body?.id ?? ""));
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
  }
  return (
    <span className="file-control" data-busy={busy}>
      <span data-testid={`${name}-name`}>{value ? shown || `#${value}` : t("doc.noFile")}</span>
      <input
        name={`${name}-upload`}
        type="file"
        disabled={busy}
        onChange={(e) => {
          const f = e.target.files?.[0];
          if (f) void upload(f);
        }}
      />
      <ErrorLine failure={failure} />
    </span>
  );
}

const FILE_CODES: Record<string, string> = {
  multipartFileRequired: "doc.err.fileRequired",
  filesDatabaseUnavailable: "doc.err.filesDatabaseUnavailable",
};

const PARTY_CHILD_CODES: Record<string, string> = {
  accountNotFound: "party.err.accountNotFound",
  invalidDate: "child.err.invalidDate",
  filesDatabaseUnavailable: "doc.err.filesDatabaseUnavailable",
};

export const BankDetailsTab = childRowsTab({
  testId: "party-bank-details",
  path: (p) => under(p, "bank-details"),
  columns: [
    { key: "accountName", label: "bank.accountName" },
    { key: "bankTxt", label: "bank.bank" },
    { key: "accountNumber", label: "bank.accountNumber" },
    { key: "iban", label: "bank.iban" },
    { key: "cardCode", label: "bank.cardCode" },
    { key: "isDefault", label: "field.isDefault", show: (r) => yesNo(r.isDefault) },
  ],
  fields: [
    { key: "accountName", label: "bank.accountName" },
    { key: "type", label: "bank.type" },
    { key: "bankId", label: "bank.bank", kind: "id", control: pickers.bank },
    { key: "branchId", label: "bank.branch", kind: "id", control: pickers.branch },
    { key: "accountNumber", label: "bank.accountNumber" },
    { key: "iban", label: "bank.iban" },
    { key: "swiftCode", label: "bank.swiftCode" },
    { key: "routingNumber", label: "bank.routingNumber" },
    { key: "currencyId", label: "bank.currency", kind: "id", control: pickers.currency },
    { key: "bankCardTypeId", label: "bank.cardType", kind: "id", control: pickers.bankCardType },
    // Shown masked; sent back unchanged, the stored code stays.
    { key: "cardCode", label: "bank.cardCode" },
    { key: "confirmCode", label: "bank.confirmCode" },
    { key: "expiryDate", label: "bank.expiryDate" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
    { key: "isVerified", label: "bank.isVerified", kind: "bool" },
    { key: "isDefault", label: "field.isDefault", kind: "bool" },
    { key: "notes", label: "field.notes" },
  ],
  blank: { isActive: true },
  codes: {
    ...PARTY_CHILD_CODES,
    invalidBranch: "list.err.invalidBranch",
    invalidBank: "bank.err.invalidBank",
    invalidCurrency: "bank.err.invalidCurrency",
    invalidCardType: "bank.err.invalidCardType",
    invalidImage: "list.err.invalidReference",
    fieldSecretTooLong: "bank.err.codeTooLong",
    fieldSecretKeyRequired: "bank.err.keyRequired",
  },
});

// What the attachment routes of every parent answer.
export const DOCUMENT_CODES: Record<string, string> = {
  ...PARTY_CHILD_CODES,
  invalidFile: "doc.err.invalidFile",
  invalidCategory: "doc.err.invalidCategory",
  invalidSource: "doc.err.invalidSource",
  documentLocked: "doc.err.documentLocked",
};

// The documents of a parent record (a party, a voucher, an invoice): the
// same generic rows under the parent's own path.
export function documentsTab(testId: string, path: (parent: Row) => string, codes: Record<string, string> = {}) {
  return childRowsTab({
    testId,
    path,
    columns: [
      { key: "txt", label: "field.txt" },
      { key: "categoryTxt", label: "doc.category" },
      { key: "sourceTxt", label: "doc.source" },
      { key: "fileName", label: "doc.file" },
      { key: "issueDate", label: "doc.issueDate" },
      { key: "expiryDate", label: "doc.expiryDate" },
    ],
    fields: [
      { key: "txt", label: "field.txt" },
      { key: "categoryId", label: "doc.category", kind: "id", control: pickers.docCategory },
      { key: "sourceId", label: "doc.source", kind: "id", control: pickers.docSource },
      { key: "fileId", label: "doc.file", kind: "id", control: FileControl },
      { key: "issueDate", label: "doc.issueDate" },
      { key: "hasExpiry", label: "doc.hasExpiry", kind: "bool" },
      { key: "expiryDate", label: "doc.expiryDate" },
      { key: "notes", label: "field.notes" },
    ],
    codes: { ...DOCUMENT_CODES, ...codes },
  });
}

export const DocumentsTab = documentsTab("party-documents", (p) => under(p, "documents"));

export const PARTY_TABS = [
  { key: "bank-details", label: "party.tab.bankDetails", render: BankDetailsTab },
  { key: "documents", label: "party.tab.documents", render: DocumentsTab },
];
