import { FormEvent, useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { storedText } from "../i18n/vocabulary";
import { ErrorLine, Failure, failureOf, ListScreenConfig, listPage, offline, Row, SaveActions } from "./ListScreen";
import { documentDialog, EditScope, useDraftEdit } from "./documentDialog";
import { useDraft } from "./editorDrafts";
import { sourceKindText } from "./sourceKinds";
import { loadOptions, money, num, Option, today } from "./documentInputs";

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
    const stored = Array.isArray(journal?.lines) ? (journal!.lines as Row[]) : [];
    const out = stored.map((l) => ({
      accountCardId: l.accountCardId ? String(l.accountCardId) : "",
      docDebit: Number(l.docDebit) ? String(l.docDebit) : "",
      docCredit: Number(l.docCredit) ? String(l.docCredit) : "",
      notes: String(l.notes ?? ""),
    }));
    while (out.length < 2) out.push(blankLine());
    return out;
  });
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!head.branchId && branches.length > 0) setHead((h) => (h.branchId ? h : { ...h, branchId: String(branches[0].id) }));
  }, [branches, head.branchId]);

  const debit = lines.reduce((s, l) => s + (num(l.docDebit) || 0), 0);
  const credit = lines.reduce((s, l) => s + (num(l.docCredit) || 0), 0);
  const setLine = (i: number, patch: Partial<LineForm>) => setLines((ls) => ls.map((l, k) => (k === i ? { ...l, ...patch } : l)));

  async function save(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    const body = {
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
    };
    try {
      const res = await apiRequest(journal ? `/v1/journals/${journal.id}` : "/v1/journals", {
        method: journal ? "PUT" : "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      if (!res.ok) return setFailure(await failureOf(res, JOURNAL_CODES));
      const reply = await readBody(res);
      onDone((reply?.item as Row) ?? {});
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="journal-editor">
      <form className="card dialog wide" onSubmit={save}>
        <h2>{journal ? t("journal.editTitle") : t("journal.newTitle")}</h2>
        <div className="field-row">
          <label className="field">
            <span>{t("journal.documentNo")}</span>
            <input name="documentNo" value={head.documentNo} placeholder={t("journal.autoNumber")} onChange={(e) => setHead({ ...head, documentNo: e.target.value })} />
          </label>
          <label className="field">
            <span>{t("journal.docDate")}</span>
            <input name="docDate" type="date" value={head.docDate} onChange={(e) => setHead({ ...head, docDate: e.target.value })} />
          </label>
          <label className="field">
            <span>{t("field.branch")}</span>
            <select name="branchId" value={head.branchId} onChange={(e) => setHead({ ...head, branchId: e.target.value })}>
              <option value="">—</option>
              {branches.map((b) => (
                <option key={b.id} value={b.id}>
                  {b.label}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>{t("field.notes")}</span>
            <input name="notes" value={head.notes} onChange={(e) => setHead({ ...head, notes: e.target.value })} />
          </label>
        </div>
        <table className="list-table" data-testid="journal-lines">
          <thead>
            <tr>
              <th>{t("journal.account")}</th>
              <th>{t("journal.debit")}</th>
              <th>{t("journal.credit")}</th>
              <th>{t("field.notes")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {lines.map((l, i) => (
              <tr key={i} data-line={i}>
                <td>
                  <select name="accountCardId" value={l.accountCardId} onChange={(e) => setLine(i, { accountCardId: e.target.value })}>
                    <option value="">—</option>
                    {cards.map((c) => (
                      <option key={c.id} value={c.id}>
                        {c.label}
                      </option>
                    ))}
                  </select>
                </td>
                <td>
                  <input name="docDebit" type="number" step="any" min="0" value={l.docDebit} onChange={(e) => setLine(i, { docDebit: e.target.value })} />
                </td>
                <td>
                  <input name="docCredit" type="number" step="any" min="0" value={l.docCredit} onChange={(e) => setLine(i, { docCredit: e.target.value })} />
                </td>
                <td>
                  <input name="lineNotes" value={l.notes} onChange={(e) => setLine(i, { notes: e.target.value })} />
                </td>
                <td>
                  <button type="button" className="secondary" disabled={lines.length <= 2} onClick={() => setLines((ls) => ls.filter((_, k) => k !== i))}>
                    {t("journal.removeLine")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
          <tfoot>
            <tr>
              <td>
                <button type="button" className="secondary" data-testid="journal-add-line" onClick={() => setLines((ls) => [...ls, blankLine()])}>
                  {t("journal.addLine")}
                </button>
              </td>
              <td data-testid="journal-debit-total">{money(debit)}</td>
              <td data-testid="journal-credit-total">{money(credit)}</td>
              <td colSpan={2} data-testid="journal-balance-state" data-balanced={Math.abs(debit - credit) < 0.005 && debit > 0}>
                {Math.abs(debit - credit) < 0.005 && debit > 0 ? t("journal.balanced") : `${t("journal.difference")}: ${money(debit - credit)}`}
              </td>
            </tr>
          </tfoot>
        </table>
        <SaveActions failure={failure} busy={busy} onCancel={onCancel} testId="journal-save" />
      </form>
    </div>
  );
}

// One journal with its lines; a manual draft can be edited and posted here.
function JournalDetail({ id, onClose }: { id: number; onClose: () => void }) {
  const [journal, setJournal] = useState<Row | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const edit = useDraftEdit(() => setTick((n) => n + 1));
  const [busy, setBusy] = useState(false);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const res = await apiRequest(`/v1/journals/${id}`);
        if (!live) return;
        if (!res.ok) return setFailure(await failureOf(res, JOURNAL_CODES));
        const body = await readBody(res);
        if (live) setJournal((body?.item as Row) ?? null);
      } catch {
        if (live) setFailure(offline());
      }
    })();
    return () => {
      live = false;
    };
  }, [id, tick]);

  // Post a draft, or take a posted manual journal back to draft.
  async function act(step: "post" | "unpost") {
    setBusy(true);
    setFailure(null);
    try {
      const res = await apiRequest(`/v1/journals/${id}/${step}`, { method: "POST" });
      if (!res.ok) return setFailure(await failureOf(res, JOURNAL_CODES));
      setTick((n) => n + 1);
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
  }

  const lines = Array.isArray(journal?.lines) ? (journal!.lines as Row[]) : [];
  const draft = isDraft(journal);
  const unpostable = isPostedManual(journal);
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="journal-detail" data-status={String(journal?.status ?? "")}>
      <div className="card dialog wide">
        <h2>
          {t("journal.detailTitle")} {String(journal?.documentNo ?? "")}
        </h2>
        {journal && (
          <dl className="journal-head">
            <dt>{t("journal.docDate")}</dt>
            <dd>{String(journal.docDate ?? "").slice(0, 10)}</dd>
            <dt>{t("journal.status")}</dt>
            <dd data-testid="journal-status">{t(`journal.status.${String(journal.status ?? "").toLowerCase()}`)}</dd>
            <dt>{t("journal.source")}</dt>
            <dd>{sourceKindText(journal.sourceType)}</dd>
            <dt>{t("field.branch")}</dt>
            <dd>{String(journal.branchTxt ?? "")}</dd>
            <dt>{t("journal.currency")}</dt>
            <dd>{String(journal.currencyTxt ?? "")}</dd>
            <dt>{t("field.notes")}</dt>
            <dd>{storedText(journal.notes)}</dd>
          </dl>
        )}
        <table className="list-table" data-testid="journal-detail-lines">
          <thead>
            <tr>
              <th>{t("journal.account")}</th>
              <th>{t("journal.party")}</th>
              <th>{t("journal.debit")}</th>
              <th>{t("journal.credit")}</th>
              <th>{t("field.notes")}</th>
            </tr>
          </thead>
          <tbody>
            {lines.map((l) => (
              <tr key={String(l.lineId)}>
                <td>{[l.accountCardCode, l.accountCardTxt].filter(Boolean).join(" - ")}</td>
                <td>{String(l.accountTxt ?? "")}</td>
                <td>{money(l.docDebit)}</td>
                <td>{money(l.docCredit)}</td>
                <td>{storedText(l.notes)}</td>
              </tr>
            ))}
          </tbody>
          {journal && (
            <tfoot>
              <tr>
                <td colSpan={2}>{t("journal.totals")}</td>
                <td>{money(journal.docDebitTotal)}</td>
                <td>{money(journal.docCreditTotal)}</td>
                <td />
              </tr>
            </tfoot>
          )}
        </table>
        <ErrorLine failure={failure} />
        <div className="actions">
          {draft && (
            <>
              <button type="button" data-testid="journal-post" disabled={busy} onClick={() => void act("post")}>
                {t("journal.post")}
              </button>
              <button type="button" className="secondary" data-testid="journal-edit" onClick={edit.open}>
                {t("list.edit")}
              </button>
            </>
          )}
          {unpostable && (
            <button type="button" className="secondary" data-testid="journal-unpost" disabled={busy} onClick={() => void act("unpost")}>
              {t("journal.unpost")}
            </button>
          )}
          <button type="button" className="secondary" data-testid="journal-close" onClick={onClose}>
            {t("journal.close")}
          </button>
        </div>
      </div>
      {edit.editing && journal && (
        <EditScope>
          <JournalEditor journal={journal} {...edit.editor} />
        </EditScope>
      )}
    </div>
  );
}

const JournalDialog = documentDialog((p) => <JournalEditor journal={null} {...p} />, JournalDetail);

const journals: ListScreenConfig = {
  testId: "journals",
  path: "/v1/journals",
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: [
    { key: "documentNo", label: "journal.documentNo", sort: "documentNo" },
    { key: "docDate", label: "journal.docDate", sort: "docDate", show: (r) => String(r.docDate ?? "").slice(0, 10) },
    { key: "sourceType", label: "journal.source", sort: "sourceType", show: (r) => sourceKindText(r.sourceType) },
    { key: "status", label: "journal.status", sort: "status", show: (r) => t(`journal.status.${String(r.status ?? "").toLowerCase()}`) },
    { key: "branchTxt", label: "field.branch" },
    { key: "debitTotal", label: "journal.debit", sort: "debitTotal", show: (r) => money(r.debitTotal) },
    { key: "creditTotal", label: "journal.credit", sort: "creditTotal", show: (r) => money(r.creditTotal) },
    { key: "notes", label: "field.notes", show: (r) => storedText(r.notes) },
  ],
  fields: [],
  codes: JOURNAL_CODES,
  editor: JournalDialog,
  canDelete: isDraft,
};

// The journal list: every entry of the ledger; manual journals are written,
// posted and deleted here.
export const JournalsPage = listPage(journals);
