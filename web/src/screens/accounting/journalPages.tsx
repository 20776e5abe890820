import { useEffect, useState } from "react";
import { formatDate } from "../../i18n/format";
import { t } from "../../i18n/translate";
import { storedText } from "../../i18n/vocabulary";
import { Row } from "../ListScreen";
import { documentListPage } from "../documentDialog";
import { DetailFrame, EditorFrame, FootCell, HeadField, HeadFieldRow, LineColumn, LineGrid, linesOf, TotalsFoot, useDocument, useDocumentSave } from "../documentEditor";
import { Facts, ReadColumn, ReadLines } from "../sales/salesDocParts";
import { useDraft } from "../editorDrafts";
import { sourceKindText } from "../sourceKinds";
import { loadOptions, money, num, Option, today } from "../documentInputs";

// Codes of the journal routes and their translation keys.
export const JOURNAL_CODES: Record<string, string> = {
  branchRequired: "journal.err.branchRequired",
  branchNotFound: "list.err.invalidBranch",
  branchCurrencyRequired: "journal.err.branchCurrencyRequired",
  currencyRequired: "journal.err.branchCurrencyRequired",
  invalidCurrency: "journal.err.invalidCurrency",
  invalidExchangeRate: "journal.err.invalidExchangeRate",
  currencyMismatch: "journal.err.currencyMismatch",
  journalAccountRequired: "journal.err.accountRequired",
  invalidAccountCard: "list.err.invalidAccountCard",
  managedAccountCard: "list.err.invalidAccountCard",
  invalidCostCenter: "list.err.invalidCostCenter",
  invalidAmount: "journal.err.invalidAmount",
  lineBothSides: "journal.err.lineBothSides",
  linesRequired: "journal.err.linesRequired",
  journalUnbalanced: "journal.err.unbalanced",
  documentNoExists: "journal.err.documentNoExists",
  documentLocked: "journal.err.documentLocked",
  cannotDeletePosted: "journal.err.cannotDeletePosted",
  recordLocked: "journal.err.recordLocked",
  dataError: "list.err.invalidBody",
  invalidId: "list.err.notFound",
};

interface LineForm {
  accountCardId: string;
  docDebit: string;
  docCredit: string;
  notes: string;
}

const blankLine = (): LineForm => ({ accountCardId: "", docDebit: "", docCredit: "", notes: "" });
const isDraft = (j: Row | null): boolean => !!j && String(j.status).toLowerCase() === "draft" && String(j.sourceType).toLowerCase() === "manual";
// Only a manual journal goes back to draft; a document's entry goes with its document.
const isPostedManual = (j: Row | null): boolean => !!j && String(j.status).toLowerCase() === "posted" && String(j.sourceType).toLowerCase() === "manual";

function useLookups() {
  const [branches, setBranches] = useState<Option[]>([]);
  const [cards, setCards] = useState<Option[]>([]);
  useEffect(() => {
    let live = true;
    void loadOptions("/v1/branches?sortBy=txt&sortDir=asc&page=1&pageSize=500", () => true)
      .then((o) => live && setBranches(o))
      .catch(() => undefined);
    void loadOptions("/v1/account-cards?sortBy=code&sortDir=asc&page=1&pageSize=500", (r) => r.type === "detail")
      .then((o) => live && setCards(o))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return { branches, cards };
}

// The editor of a new journal or of a draft: header and lines.
function JournalEditor({ journal, onDone, onCancel }: { journal: Row | null; onDone: (saved: Row) => void; onCancel: () => void }) {
  const { branches, cards } = useLookups();
  const [head, setHead] = useDraft("head", () => ({
    documentNo: String(journal?.documentNo ?? ""),
    docDate: String(journal?.docDate ?? today()).slice(0, 10),
    branchId: journal?.branchId ? String(journal.branchId) : "",
    notes: String(journal?.notes ?? ""),
  }));
  const [lines, setLines] = useDraft<LineForm[]>("lines", () => {
    const out = linesOf(journal).map((l) => ({
      accountCardId: l.accountCardId ? String(l.accountCardId) : "",
      docDebit: Number(l.docDebit) ? String(l.docDebit) : "",
      docCredit: Number(l.docCredit) ? String(l.docCredit) : "",
      notes: String(l.notes ?? ""),
    }));
    while (out.length < 2) out.push(blankLine());
    return out;
  });
  const saving = useDocumentSave("/v1/journals", journal, JOURNAL_CODES, onDone);
  const { save } = saving;
  useEffect(() => {
    if (!head.branchId && branches.length > 0) setHead((h) => (h.branchId ? h : { ...h, branchId: String(branches[0].id) }));
  }, [branches, head.branchId]);

  const debit = lines.reduce((s, l) => s + (num(l.docDebit) || 0), 0);
  const credit = lines.reduce((s, l) => s + (num(l.docCredit) || 0), 0);
  const balanced = Math.abs(debit - credit) < 0.005 && debit > 0;

  const submit = () =>
    void save({
      documentNo: head.documentNo.trim(),
      docDate: head.docDate,
      branchId: Number(head.branchId) || 0,
      notes: head.notes,
      lines: lines.map((l, i) => ({
        accountCardId: Number(l.accountCardId) || 0,
        docDebit: num(l.docDebit),
        docCredit: num(l.docCredit),
        notes: l.notes,
        sortOrder: i + 1,
      })),
    });

  const totals: FootCell[] = [
    { value: money(debit), testId: "journal-debit-total" },
    { value: money(credit), testId: "journal-credit-total" },
    {
      value: balanced ? t("journal.balanced") : `${t("journal.difference")}: ${money(debit - credit)}`,
      span: 2,
      testId: "journal-balance-state",
      attrs: { "data-balanced": balanced },
    },
  ];
  const fields: HeadField[] = [
    { name: "documentNo", label: "journal.documentNo", placeholder: "journal.autoNumber" },
    { name: "docDate", label: "journal.docDate", type: "date" },
    { name: "branchId", label: "field.branch", type: "choice", options: branches },
    { name: "notes", label: "field.notes" },
  ];
  const columns: LineColumn<LineForm>[] = [
    { name: "accountCardId", label: "journal.account", type: "choice", options: cards },
    { name: "docDebit", label: "journal.debit", type: "amount" },
    { name: "docCredit", label: "journal.credit", type: "amount" },
    { name: "lineNotes", label: "field.notes", get: (l) => l.notes, put: (v) => ({ notes: v }) },
  ];
  return (
    <EditorFrame name="journal" titles="journal" doc={journal} saving={saving} onSubmit={submit} onCancel={onCancel}>
      <HeadFieldRow fields={fields} head={head} setHead={setHead} />
      <LineGrid columns={columns} lines={lines} setLines={setLines} blank={blankLine} minLines={2} totals={totals} />
    </EditorFrame>
  );
}

const detailColumns: ReadColumn[] = [
  { label: "journal.account", show: (l) => [l.accountCardCode, l.accountCardTxt].filter(Boolean).join(" - ") },
  { label: "journal.party", show: (l) => String(l.accountTxt ?? "") },
  { label: "journal.debit", show: (l) => money(l.docDebit) },
  { label: "journal.credit", show: (l) => money(l.docCredit) },
  { label: "field.notes", show: (l) => storedText(l.notes) },
];

// One journal with its lines; a manual draft can be edited and posted here.
function JournalDetail({ id, onClose }: { id: number; onClose: () => void }) {
  const state = useDocument(`/v1/journals/${id}`, JOURNAL_CODES);
  const { doc: journal } = state;
  return (
    <DetailFrame
      prefix="journal"
      state={state}
      title={t("journal.detailTitle")}
      // Post a draft, or take a posted manual journal back to draft.
      steps={{ texts: "journal", draft: isDraft(journal), posted: isPostedManual(journal), answer: "reread" }}
      closeLabel="journal.close"
      onClose={onClose}
      editor={(doc, p) => <JournalEditor journal={doc} {...p} />}
    >
      {journal && (
        <Facts
          facts={[
            ["journal.docDate", formatDate(journal.docDate)],
            ["journal.status", t(`journal.status.${String(journal.status ?? "").toLowerCase()}`), "journal-status"],
            ["journal.source", sourceKindText(journal.sourceType)],
            ["field.branch", journal.branchTxt],
            ["journal.currency", journal.currencyTxt],
            ["field.notes", storedText(journal.notes)],
          ]}
        />
      )}
      <ReadLines
        testId="journal-detail-lines"
        columns={detailColumns}
        rows={linesOf(journal)}
        foot={journal && <TotalsFoot rows={[{ label: "journal.totals", span: 2, cells: [{ value: money(journal.docDebitTotal) }, { value: money(journal.docCreditTotal) }, {}] }]} />}
      />
    </DetailFrame>
  );
}

// The journal list: every entry of the ledger; manual journals are written,
// posted and deleted here.
export const JournalsPage = documentListPage({
  testId: "journals",
  path: "/v1/journals",
  columns: [
    { key: "documentNo", label: "journal.documentNo", sort: "documentNo" },
    { key: "docDate", label: "journal.docDate", sort: "docDate", show: (r) => formatDate(r.docDate) },
    { key: "sourceType", label: "journal.source", sort: "sourceType", show: (r) => sourceKindText(r.sourceType) },
    { key: "status", label: "journal.status", sort: "status", show: (r) => t(`journal.status.${String(r.status ?? "").toLowerCase()}`) },
    { key: "branchTxt", label: "field.branch" },
    { key: "debitTotal", label: "journal.debit", sort: "debitTotal", show: (r) => money(r.debitTotal) },
    { key: "creditTotal", label: "journal.credit", sort: "creditTotal", show: (r) => money(r.creditTotal) },
    { key: "notes", label: "field.notes", show: (r) => storedText(r.notes) },
  ],
  codes: JOURNAL_CODES,
  New: (p) => <JournalEditor journal={null} {...p} />,
  Detail: JournalDetail,
  canDelete: isDraft,
});
