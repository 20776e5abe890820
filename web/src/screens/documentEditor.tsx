import { ComponentType, createContext, Dispatch, FormEvent, ReactNode, SetStateAction, useContext, useEffect, useState } from "react";
import { DateField } from "../shared/DateField";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { CodedFailure, ErrorLine, Failure, failureOf, offline, Row, SaveActions } from "./ListScreen";
import { ChoiceInput } from "./branchCurrency";
import type { Option } from "./documentInputs";
import { EditScope, NewDocumentProps, useDraftEdit } from "./documentDialog";
import { PrintDocumentButton, printable } from "../printing/documentPrint";
import { editorKeys, SAVE_KEY } from "../shared/focus";
import { useLineKeys } from "../shared/lineKeys";

// The editor and the detail the posted documents share (journals, stock
// documents, purchase documents and returns, sales quotes, orders, invoices,
// returns and deliveries, vouchers): a document kind gives its header
// fields, its line columns and its steps as data, as the server's kind
// records do; the frame, the line grid, the totals and the actions are here.

export type Reply = { ok: true; body: Row } | { ok: false; failure: CodedFailure };

// One call of a document route: the reply's body, or what the user reads.
export async function callDocument(path: string, init: RequestInit, codes: Record<string, string>): Promise<Reply> {
  try {
    const res = await apiRequest(path, init);
    if (!res.ok) return { ok: false, failure: await failureOf(res, codes) };
    return { ok: true, body: ((await readBody(res)) as Row) ?? {} };
  } catch {
    return { ok: false, failure: { ...offline(), code: "" } };
  }
}

const jsonPost = (body: Row): RequestInit => ({ method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

// The save of a new document (POST to the kind's route) or of a stored one
// (PUT to its own); the stored document goes to onDone.
export function useDocumentSave(path: string, doc: Row | null, codes: Record<string, string>, onDone: (saved: Row) => void) {
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  async function save(body: Row) {
    setBusy(true);
    setFailure(null);
    const init = { method: doc ? "PUT" : "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
    const r = await callDocument(doc ? `${path}/${doc.id}` : path, init, codes);
    setBusy(false);
    if (!r.ok) return setFailure(r.failure);
    onDone((r.body.item as Row) ?? {});
  }
  return { failure, setFailure, busy, save };
}

// A stored document read from its own route (shown from first, the list's
// row, until it comes), read again after a save or a step; a step whose
// reply is the document as it now stands shows that.
export function useDocument(path: string, codes: Record<string, string>, first: Row | null = null) {
  const [doc, setDoc] = useState<Row | null>(first);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const [tick, setTick] = useState(0);
  const reread = () => setTick((n) => n + 1);
  const edit = useDraftEdit(reread);
  useEffect(() => {
    let live = true;
    void callDocument(path, {}, codes).then((r) => {
      if (!live) return;
      if (!r.ok) return setFailure(r.failure);
      setDoc((r.body.item as Row) ?? null);
      setFailure(null);
    });
    return () => {
      live = false;
    };
    // The codes are the kind's constant.
  }, [path, tick]);

  // A call on the document, and whether it went through. A refusal is the
  // detail's failure unless refused takes it on (answers true).
  async function run(to: string, init: RequestInit, done: (body: Row) => void, refused?: (f: CodedFailure) => boolean): Promise<boolean> {
    setBusy(true);
    setFailure(null);
    const r = await callDocument(to, init, codes);
    setBusy(false);
    if (!r.ok) {
      if (!refused?.(r.failure)) setFailure(r.failure);
      return false;
    }
    done(r.body);
    return true;
  }
  // A step of the document's own route, with the body it takes.
  const step = (verb: string, answer: "reply" | "reread", body?: Row, refused?: (f: CodedFailure) => boolean) =>
    run(`${path}/${verb}`, body ? jsonPost(body) : { method: "POST" }, (b) => (answer === "reply" ? setDoc((b.item as Row) ?? doc) : reread()), refused);
  return { doc, failure, busy, reread, run, step, edit };
}

export type DocumentState = ReturnType<typeof useDocument>;

// A header field of a document kind: typed text, a date, an amount, one of
// the listed records, or a control of the kind's own under the label.
// A field the post needs ("required") is marked so, though a draft saves without it.
export type HeadField = { name: string; label: string; show?: boolean; value?: string; required?: boolean } & (
  { type?: "text" | "date" | "amount"; placeholder?: string } | { type: "choice"; options: Option[]; onChange?: (v: string) => void } | { type: "own"; control: ReactNode }
);

// The row of header fields; the kind's own controls after them.
export function HeadFieldRow<H extends object>({ fields, head, setHead, children }: { fields: HeadField[]; head: H; setHead: (h: H) => void; children?: ReactNode }) {
  const value = (f: HeadField) => f.value ?? String((head as Record<string, unknown>)[f.name] ?? "");
  const set = (name: string) => (v: string) => setHead({ ...head, [name]: v });
  return (
    <div className="field-row">
      {fields
        .filter((f) => f.show !== false)
        .map((f) => (
          <label key={f.name} className="field" data-required={f.required || undefined}>
            <span>
              {t(f.label)}
              {f.required && (
                <abbr className="required-mark" title={t("field.requiredToPost")}>
                  {" *"}
                </abbr>
              )}
            </span>
            {f.type === "own" ? (
              f.control
            ) : f.type === "choice" ? (
              <ChoiceInput name={f.name} value={value(f)} options={f.options} onChange={f.onChange ?? set(f.name)} />
            ) : f.type === "date" ? (
              <DateField name={f.name} value={value(f)} onChange={set(f.name)} />
            ) : (
              <input name={f.name} {...(f.type === "amount" ? { type: "number", step: "any", min: "0" } : {})} value={value(f)} placeholder={f.placeholder ? t(f.placeholder) : undefined} onChange={(e) => set(f.name)(e.target.value)} />
            )}
          </label>
        ))}
      {children}
    </div>
  );
}

// A column of the line grid: typed text, an amount (signed where it may go
// below zero), a percent, one of the listed records, or a cell of the kind's own.
export type LineColumn<L> = { name: string; label: string; get?: (l: L) => string; put?: (v: string, l: L) => Partial<L> } & (
  { type?: "text" | "amount" | "signed" | "percent"; readOnly?: (l: L) => boolean } | { type: "choice"; options: Option[]; onChange?: (i: number, v: string) => void } | { type: "own"; cell: (l: L, i: number) => ReactNode; testId?: string }
);

// A cell of the grid's or a detail's foot.
export interface FootCell {
  value?: ReactNode;
  span?: number;
  testId?: string;
  attrs?: Record<string, string | boolean>;
}

const footCells = (cells: FootCell[]) =>
  cells.map((c, k) => (
    <td key={k} colSpan={c.span} data-testid={c.testId} {...c.attrs}>
      {c.value}
    </td>
  ));

// What a grid takes from the editor it stands in: its test ids follow the
// editor's name, its text keys the first part of the editor's titles.
const EditorNames = createContext<{ name: string; texts: string } | null>(null);

interface LineGridProps<L> {
  // "<editor's name>-lines" by default.
  testId?: string;
  columns: LineColumn<L>[];
  lines: L[];
  setLines: Dispatch<SetStateAction<L[]>>;
  // A new blank line; without it lines come from elsewhere (a catalogue
  // search) and the grid has no add button.
  blank?: () => L;
  // Fewer lines than this and a line cannot be removed.
  minLines?: number;
  // The lines are a source's (an invoice's lines to return or to pay): none
  // is added or removed, only their amounts typed.
  fixed?: boolean;
  prefix?: string; // "<prefix>.addLine", "<prefix>.removeLine"; the editor's texts by default
  // The add button's text key, where the lines are not called lines.
  addLabel?: string;
  // "<editor's name>-add-line" by default.
  addTestId?: string;
  // The totals after the add button; without them the add button stands
  // under the grid. The kind's own buttons stand beside it either way.
  totals?: FootCell[];
  below?: ReactNode;
  // A line's own buttons, ahead of its remove.
  lineActions?: (l: L, i: number) => ReactNode;
  // What a line's row carries for those who look for it (its invoice).
  rowAttrs?: (l: L) => Record<string, string>;
}

// The input of a numeric column's type.
const NUMERIC = {
  amount: { type: "number", step: "any", min: "0" },
  percent: { type: "number", step: "any", min: "0", max: "100" },
  signed: { type: "number", step: "any" },
};

// The lines of a document being written: one row a line, a remove button a
// row, and an add button with the totals at the foot; a source's lines
// have neither.
export function LineGrid<L>({ columns, lines, setLines, blank, minLines = 0, fixed, addLabel, totals, below, lineActions, rowAttrs, ...named }: LineGridProps<L>) {
  const editor = useContext(EditorNames);
  const testId = named.testId ?? `${editor?.name}-lines`;
  const prefix = named.prefix ?? editor?.texts;
  const addTestId = named.addTestId ?? (editor ? `${editor.name}-add-line` : undefined);
  const setLine = (i: number, patch: Partial<L>) => setLines((ls) => ls.map((l, k) => (k === i ? { ...l, ...patch } : l)));
  const get = (c: LineColumn<L>, l: L) => (c.get ? c.get(l) : String((l as Record<string, unknown>)[c.name] ?? ""));
  const put = (c: LineColumn<L>, i: number, l: L, v: string) => setLine(i, c.put ? c.put(v, l) : ({ [c.name]: v } as Partial<L>));
  const keys = useLineKeys(lines.length, blank && !fixed ? () => setLines((ls) => [...ls, blank()]) : undefined);
  const add = keys.addLine && (
    <button type="button" className="secondary" data-testid={addTestId} onClick={keys.addLine}>
      {t(addLabel ?? `${prefix}.addLine`)}
    </button>
  );
  const cell = (c: LineColumn<L>, l: L, i: number) => {
    if (c.type === "own")
      return (
        <td key={c.name} data-testid={c.testId}>
          {c.cell(l, i)}
        </td>
      );
    if (c.type === "choice")
      return (
        <td key={c.name}>
          <ChoiceInput name={c.name} ariaLabel={t(c.label)} value={get(c, l)} options={c.options} onChange={(v) => (c.onChange ? c.onChange(i, v) : put(c, i, l, v))} />
        </td>
      );
    const numeric = c.type && c.type !== "text" ? NUMERIC[c.type] : {};
    return (
      <td key={c.name}>
        {/* Named by its column: the label around it carries the name. */}
        <label aria-label={t(c.label)}>
          <input name={c.name} {...numeric} value={get(c, l)} readOnly={c.readOnly?.(l)} onChange={(e) => put(c, i, l, e.target.value)} />
        </label>
      </td>
    );
  };
  // A grid wider than its dialog scrolls inside its own box.
  return (
    <>
      <div className="table-scroll line-grid">
        <table className="list-table" data-testid={testId} ref={keys.ref} onKeyDown={keys.onKeyDown}>
          <thead>
            <tr>
              {columns.map((c) => (
                <th key={c.name}>{t(c.label)}</th>
              ))}
              {!fixed && <th />}
            </tr>
          </thead>
          <tbody>
            {lines.map((l, i) => (
              <tr key={i} data-line={i} {...rowAttrs?.(l)}>
                {columns.map((c) => cell(c, l, i))}
                {!fixed && (
                  <td>
                    {lineActions?.(l, i)}
                    <button type="button" className="secondary" disabled={lines.length <= minLines} onClick={() => setLines((ls) => ls.filter((_, k) => k !== i))}>
                      {t(`${prefix}.removeLine`)}
                    </button>
                  </td>
                )}
              </tr>
            ))}
          </tbody>
          {totals && (
            <tfoot>
              <tr>
                {add && (
                  <td>
                    {add}
                    {below}
                  </td>
                )}
                {footCells(totals)}
              </tr>
            </tfoot>
          )}
        </table>
      </div>
      {!totals && add && (
        <div className="actions">
          {add}
          {below}
        </div>
      )}
    </>
  );
}

// A detail's foot: a row a total, its label over the first cells.
export function TotalsFoot({ rows }: { rows: { label: string; span: number; cells: FootCell[] }[] }) {
  return (
    <tfoot>
      {rows.map((r) => (
        <tr key={r.label}>
          <td colSpan={r.span}>{t(r.label)}</td>
          {footCells(r.cells)}
        </tr>
      ))}
    </tfoot>
  );
}

// The dialog of a document being written: its title (the new or the edit
// one), what the kind puts in it, and the save.
export function EditorFrame({
  name,
  titles,
  doc,
  saving,
  onSubmit,
  onCancel,
  saveTestId,
  children,
}: {
  name: string; // "<name>-editor", "<name>-save"
  titles: string; // "<titles>.newTitle", "<titles>.editTitle"
  // The stored document edited, null for a new one.
  doc: Row | null;
  saving: { failure: Failure | null; busy: boolean };
  onSubmit: () => void;
  onCancel: () => void;
  // The save's test id where it is not "<name>-save".
  saveTestId?: string;
  children: ReactNode;
}) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid={`${name}-editor`}>
      <form className="card dialog wide" onSubmit={submit} onKeyDown={editorKeys(true)}>
        <h2>{t(`${titles}.${doc ? "editTitle" : "newTitle"}`)}</h2>
        <EditorNames.Provider value={{ name, texts: titles.split(".")[0] }}>{children}</EditorNames.Provider>
        <SaveActions failure={saving.failure} busy={saving.busy} onCancel={onCancel} testId={saveTestId ?? `${name}-save`} saveKey={SAVE_KEY} />
      </form>
    </div>
  );
}

// A step of a stored document shown as a button: post, cancel, unpost and
// the kind's own; the edit opens the editor and waits for no step.
export interface DocAction {
  id: string; // the test id's end
  label: string;
  // The button's text as it is, where no one key says it.
  text?: string;
  show: boolean;
  run: () => void;
  primary?: boolean;
  edit?: boolean;
}

export const editAction = (show: boolean, state: DocumentState): DocAction => ({ id: "edit", label: "list.edit", show, run: state.edit.open, edit: true });

// The steps of a kind whose drafts are posted: the post (and the cancel,
// where a draft is cancelled) and the edit of a draft, the unpost of a
// posted document.
export interface DraftSteps {
  texts: string; // "<texts>.post", "<texts>.unpost"
  // By the document's status where the kind does not say.
  draft?: boolean;
  posted?: boolean;
  // Whether a step answers the document as it now stands, or it is read again.
  answer: "reply" | "reread";
  // The cancel's text key, where the kind cancels a draft.
  cancel?: string;
  // False where this kind's drafts are only edited here, not posted.
  posts?: boolean;
}

function draftSteps(state: DocumentState, s: DraftSteps): DocAction[] {
  const posts = s.posts !== false;
  const draft = s.draft ?? isDraft(state.doc);
  const posted = s.posted ?? String(state.doc?.status ?? "") === "Posted";
  const run = (verb: string) => () => void state.step(verb, s.answer);
  return [
    { id: "post", label: `${s.texts}.post`, show: posts && draft, run: run("post"), primary: true },
    { id: "cancel", label: s.cancel ?? "", show: posts && draft && !!s.cancel, run: run("cancel") },
    editAction(draft, state),
    { id: "unpost", label: `${s.texts}.unpost`, show: posts && posted, run: run("unpost") },
  ];
}

// The dialog of a stored document: title and number, what the kind shows,
// the failure, the steps that apply and the close; a draft's editor over it.
export function DetailFrame({
  prefix,
  testId,
  kind,
  readOnly,
  state,
  title,
  number,
  actions = [],
  steps,
  closeLabel,
  onClose,
  editor,
  notice,
  lead,
  attachments,
  over,
  children,
}: {
  prefix: string; // "<prefix>-detail", "<prefix>-post", ...
  // The dialog's test id where it is not "<prefix>-detail".
  testId?: string;
  // Which of the screen's kinds the detail shows, where a screen has two.
  kind?: string;
  // Whether the document takes no more edits, where the screen says so.
  readOnly?: boolean;
  state: DocumentState;
  title: string;
  // The number as the title shows it; the stored number by default.
  number?: ReactNode;
  // The kind's own steps, ahead of its draft steps.
  actions?: DocAction[];
  steps?: DraftSteps;
  closeLabel: string;
  onClose: () => void;
  // The editor of the draft, once its edit is opened; none where the kind
  // is not edited here.
  editor?: (doc: Row, props: NewDocumentProps) => ReactNode;
  // What the last step answered, under the failure.
  notice?: ReactNode;
  // A control of the kind's own ahead of the steps.
  lead?: ReactNode;
  // The document's attachments, under what the kind shows.
  attachments?: { testId: string; Tab: ComponentType<{ row: Row }> };
  // A dialog of the kind's own over the detail (an approval a step asks for).
  over?: ReactNode;
  children: ReactNode;
}) {
  const { doc, failure, busy, edit } = state;
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid={testId ?? `${prefix}-detail`} data-kind={kind} data-status={String(doc?.status ?? "")} data-readonly={readOnly === undefined ? undefined : String(readOnly)}>
      <div className="card dialog wide">
        <h2>
          {title} {number ?? String(doc?.documentNo ?? "")}
        </h2>
        {children}
        {doc && attachments && (
          <section data-testid={attachments.testId}>
            <h3>{t("party.tab.documents")}</h3>
            <attachments.Tab row={doc} />
          </section>
        )}
        <ErrorLine failure={failure} />
        {notice}
        <div className="actions">
          {lead}
          {printable(doc) && <PrintDocumentButton title={`${title} ${String(doc?.documentNo ?? "")}`.trim()} />}
          {[...actions, ...(steps ? draftSteps(state, steps) : [])]
            .filter((a) => a.show)
            .map((a) => (
              <button key={a.id} type="button" className={a.primary ? undefined : "secondary"} data-testid={`${prefix}-${a.id}`} disabled={a.edit ? undefined : busy} onClick={() => a.run()}>
                {a.text ?? t(a.label)}
              </button>
            ))}
          <button type="button" className="secondary" data-testid={`${prefix}-close`} data-dialog-close onClick={onClose}>
            {t(closeLabel)}
          </button>
        </div>
      </div>
      {edit.editing && doc && editor && <EditScope>{editor(doc, edit.editor)}</EditScope>}
      {over}
    </div>
  );
}

// The rows of a list member of a document (its lines, pay lines, allocations).
export const rowsOf = (v: unknown): Row[] => (Array.isArray(v) ? (v as Row[]) : []);
export const linesOf = (doc: Row | null | undefined): Row[] => rowsOf(doc?.lines);

// A document that is still a draft (a blank status is one).
export const isDraft = (r: Row | null) => !!r && String(r.status ?? "Draft") === "Draft";
