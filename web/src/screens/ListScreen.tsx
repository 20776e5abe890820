import { ComponentType, Dispatch, FormEvent, ReactNode, useCallback, useEffect, useMemo, useReducer, useState, useRef } from "react";
import { cellText, nameText } from "../i18n/vocabulary";
import { DateField } from "../shared/DateField";
import { editorKeys, openingFocus, SAVE_KEY } from "../shared/focus";
import { ConfirmDialog } from "../app/ui";
import { dayOf } from "../i18n/format";
import { apiRequest, buildApiError, readBody } from "../api/request";
import { loadDisplaySettings } from "../i18n/systemSettings";
import { serverMessageKey } from "../i18n/serverMessages";
import { t } from "../i18n/translate";
import { DraftScope, useDraft } from "./editorDrafts";
import { initialListState, ListAction, listQueryString, listReducer, ListState, pageCount, readListReply, SortDir } from "./listQuery";

export type Row = Record<string, unknown>;

export interface Column {
  key: string;
  label: string;
  // The server's sort key; a column without one does not sort.
  sort?: string;
  show?: (row: Row) => string;
}

export interface FormField {
  key: string;
  label: string;
  kind?: "text" | "number" | "id" | "bool" | "select" | "password" | "date";
  options?: { value: string; label: string }[];
  // Sent only when the user typed something (a password, a number the
  // server works out when it is left out).
  optional?: boolean;
  // A button that fills the field from a GET route's reply member (a
  // suggested code or barcode); the path is built from the record edited.
  suggest?: { path: (row: Row | null) => string; reply: string; label: string };
  // Shown and sent only in the editor of a new record.
  newOnly?: boolean;
  // Shown only when this holds (a field of another activity); a hidden
  // field keeps the stored value.
  when?: () => boolean;
  // A screen's own control in place of the input (a record picker); it
  // edits the field's text as the input would.
  control?: ComponentType<FieldControlProps>;
  // The label of the section the field sits in, below the fields of none.
  section?: string;
}

export interface FieldControlProps {
  name: string;
  value: string;
  onChange: (value: string) => void;
  // The record edited, null for a new one.
  row: Row | null;
}

// A tab of a saved record's editor beside its fields (its child rows).
export interface EditorTab {
  key: string;
  label: string;
  render: ComponentType<{ row: Row }>;
}

// The dialog a screen opens for a new record (row null) or a chosen one.
export interface EditorProps {
  row: Row | null;
  onDone: () => void;
  onCancel: () => void;
}

export interface ListScreenConfig {
  testId: string;
  path: string;
  columns: Column[];
  fields: FormField[];
  defaultSort?: string;
  query?: Record<string, string>;
  // Fixed members of every write body (a master's type).
  extraBody?: Record<string, unknown>;
  // Codes of this screen's routes and their translation keys.
  codes?: Record<string, string>;
  // Starting values of a new record.
  blank?: Row;
  defaultSortDir?: SortDir;
  // A screen's own dialog in place of the field form.
  editor?: ComponentType<EditorProps>;
  // Values proposed to a new record once it opens (a suggested code); the
  // user's typing wins.
  suggestNew?: () => Promise<Row>;
  // Which rows may be deleted; every row when absent.
  canDelete?: (row: Row) => boolean;
  // Tabs the editor of a saved record shows after its fields.
  tabs?: EditorTab[];
  // The member that names a row in the routes ("id" when absent).
  rowKey?: string;
  // False for a list whose rows the server makes on its own (no "new").
  canCreate?: boolean;
  // The last touch of a write body, given the record edited (a member the
  // server reads in place of a field left blank).
  finishBody?: (body: Row, row: Row | null) => Row;
  // A text key the editor of this record shows above its fields (what a
  // save will do beyond the write), none when it gives "".
  editorNote?: (row: Row | null) => string;
  // Runs after a save of this record succeeded; true when it ended the
  // session, so the list is not read again.
  afterSave?: (row: Row | null) => boolean;
  // The route and reply member of one record read whole, when the list's
  // rows carry only part of it: the editor of a saved record starts from it.
  readRow?: (row: Row) => { path: string; member: string };
}

const keyOf = (row: Row, rowKey = "id") => row[rowKey];
const idOf = (cfg: ListScreenConfig, row: Row) => keyOf(row, cfg.rowKey);

// Codes the master routes share, ahead of the common table.
const LIST_CODES: Record<string, string> = {
  nameRequired: "list.err.nameRequired",
  txtRequired: "list.err.nameRequired",
  nameTooLong: "list.err.nameTooLong",
  hasChildren: "list.err.hasChildren",
  deleteBlocked: "list.err.deleteBlocked",
  invalidParent: "list.err.invalidParent",
  invalidParentId: "list.err.invalidParent",
  notFound: "list.err.notFound",
  invalidBody: "list.err.invalidBody",
  "invalid request body": "list.err.invalidBody",
  "invalid id": "list.err.invalidId",
  negativeNotAllowed: "list.err.negativeNotAllowed",
};

export function screenMessageKey(code: string, own: Record<string, string> = {}): string {
  const c = (code ?? "").trim();
  return own[c] ?? LIST_CODES[c] ?? serverMessageKey(c);
}

export interface Failure {
  text: string;
  detail: string;
}

// A refused call with the server's code beside its text, for a screen that
// answers one code in its own way.
export interface CodedFailure extends Failure {
  code: string;
}

// One failed call as the user sees it: the translated code, and the failure
// detail when the display settings ask for it.
export async function failureOf(res: Response, codes?: Record<string, string>): Promise<CodedFailure> {
  const err = await buildApiError(res);
  return { code: err.apiMessage, text: t(screenMessageKey(err.apiMessage, codes)), detail: loadDisplaySettings().showErrorDetailsOnFailure ? err.failureDetail : "" };
}

export const offline = (): Failure => ({ text: t("auth.backendUnavailable"), detail: "" });

export function ErrorLine({ failure }: { failure: Failure | null }) {
  const [open, setOpen] = useState(false);
  if (!failure) return null;
  return (
    <div className="message error" role="alert" data-testid="list-error">
      <span>{failure.text}</span>
      {failure.detail && (
        <button type="button" className="secondary" onClick={() => setOpen((o) => !o)}>
          {t("list.details")}
        </button>
      )}
      {open && <pre data-testid="list-error-detail">{failure.detail}</pre>}
    </div>
  );
}

// The foot of an editor's form: its failure, save and cancel.
// The save's own key, where the form has one, is told in its title.
export function SaveActions({ failure, busy, onCancel, testId, saveKey }: { failure: Failure | null; busy: boolean; onCancel: () => void; testId: string; saveKey?: string }) {
  return (
    <>
      <ErrorLine failure={failure} />
      <div className="actions">
        <button type="submit" disabled={busy} data-testid={testId} title={saveKey && t("keys.shortcut").replace("{key}", saveKey)} aria-keyshortcuts={saveKey}>
          {t("list.save")}
        </button>
        <button type="button" className="secondary" data-dialog-close onClick={onCancel}>
          {t("list.cancel")}
        </button>
      </div>
    </>
  );
}

// Writes a record as JSON; the failure the user sees, null once it is kept.
export async function writeRecord(path: string, method: "POST" | "PUT", body: Row, codes?: Record<string, string>): Promise<Failure | null> {
  try {
    const res = await apiRequest(path, { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    return res.ok ? null : await failureOf(res, codes);
  } catch {
    return offline();
  }
}

export type FormValues = Record<string, string | boolean>;

export function formOf(fields: FormField[], row: Row): FormValues {
  const out: FormValues = {};
  for (const f of fields) {
    const v = row[f.key];
    if (f.kind === "bool") out[f.key] = v === true;
    else if (f.kind === "password") out[f.key] = "";
    else if (f.kind === "date") out[f.key] = dayOf(v);
    else out[f.key] = v === null || v === undefined ? "" : String(v);
  }
  return out;
}

export function bodyOf(fields: FormField[], form: Record<string, string | boolean>): Row {
  const out: Row = {};
  for (const f of fields) {
    const v = form[f.key];
    // A screen's own control hands its mark back as text.
    if (f.kind === "bool") out[f.key] = v === true || v === "true";
    else if (f.optional && String(v) === "") continue;
    else if (f.kind === "number") out[f.key] = String(v).trim() === "" ? 0 : Number(v);
    else if (f.kind === "id") {
      const n = Math.trunc(Number(v));
      out[f.key] = String(v).trim() !== "" && n > 0 ? n : null;
    } else out[f.key] = String(v);
  }
  return out;
}

// The input of one field as its kind (or its own control) draws it.
export function FieldInput({ f, form, setForm, row }: { f: FormField; form: FormValues; setForm: (update: (old: FormValues) => FormValues) => void; row: Row | null }) {
  const set = (v: string | boolean) => setForm((old) => ({ ...old, [f.key]: v }));
  if (f.control) return <f.control name={f.key} value={String(form[f.key])} row={row} onChange={set} />;
  if (f.kind === "bool") return <input name={f.key} type="checkbox" checked={form[f.key] === true} onChange={(e) => set(e.target.checked)} />;
  if (f.kind === "date") return <DateField name={f.key} value={String(form[f.key])} onChange={set} />;
  if (f.kind === "select") {
    // A stored value the choices do not name stays, shown as stored.
    const value = String(form[f.key]);
    const options = f.options ?? [];
    const shown = value === "" || options.some((o) => o.value === value) ? options : [...options, { value, label: value }];
    return (
      <select name={f.key} value={value} onChange={(e) => set(e.target.value)}>
        {shown.map((o) => (
          <option key={o.value} value={o.value}>
            {t(o.label)}
          </option>
        ))}
      </select>
    );
  }
  return (
    <input
      name={f.key}
      type={f.kind === "password" ? "password" : f.kind === "number" || f.kind === "id" ? "number" : "text"}
      step={f.kind === "number" ? "any" : undefined}
      value={String(form[f.key])}
      onChange={(e) => set(e.target.value)}
    />
  );
}

// The fields of no section first, then each section in the order of its
// first field.
function sectionsOf(fields: FormField[]): [string, FormField[]][] {
  const out = new Map<string, FormField[]>([["", []]]);
  for (const f of fields) {
    const key = f.section ?? "";
    out.set(key, [...(out.get(key) ?? []), f]);
  }
  return [...out.entries()].filter(([, fs]) => fs.length > 0);
}

function Editor({ cfg, row, onDone, onCancel }: { cfg: ListScreenConfig; row: Row | null; onDone: () => void; onCancel: () => void }) {
  const fields = (row ? cfg.fields.filter((f) => !f.newOnly) : cfg.fields).filter((f) => !f.when || f.when());
  const [form, setForm] = useDraft("form", () => formOf(fields, row ?? cfg.blank ?? {}));
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const tabs = row ? (cfg.tabs ?? []) : [];
  const [tab, setTab] = useDraft("tab", "");
  const Child = tabs.find((x) => x.key === tab)?.render;
  // Fields the user has gone into: a suggestion that arrives later leaves
  // them alone (it would land in the middle of what is being typed).
  const entered = useRef(new Set<string>());
  useEffect(() => {
    if (row || !cfg.suggestNew) return;
    let live = true;
    cfg
      .suggestNew()
      .then((proposed) => {
        if (!live) return;
        setForm((f) => {
          const out = { ...f };
          for (const [k, v] of Object.entries(formOf(cfg.fields, proposed))) if (k in proposed && out[k] === "" && !entered.current.has(k)) out[k] = v;
          return out;
        });
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [row, cfg]);
  async function save(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    // Updates replace the record: the row as read, then what the form holds.
    const merged = { ...(row ?? {}), ...bodyOf(fields, form), ...(cfg.extraBody ?? {}) };
    const body = cfg.finishBody ? cfg.finishBody(merged, row) : merged;
    const failed = await writeRecord(row ? `${cfg.path}/${idOf(cfg, row)}` : cfg.path, row ? "PUT" : "POST", body, cfg.codes);
    setBusy(false);
    if (!failed) {
      if (cfg.afterSave?.(row)) return;
      return onDone();
    }
    setFailure(failed);
  }
  async function suggest(f: FormField) {
    if (!f.suggest) return;
    setFailure(null);
    try {
      const res = await apiRequest(f.suggest.path(row));
      if (!res.ok) return setFailure(await failureOf(res, cfg.codes));
      const value = (await readBody(res))?.[f.suggest.reply];
      if (typeof value === "string") setForm((old) => ({ ...old, [f.key]: value }));
    } catch {
      setFailure(offline());
    }
  }
  const fieldsForm = (
    <form
      className={tabs.length ? undefined : "card dialog"}
      hidden={tab !== ""}
      onSubmit={save}
      onKeyDown={editorKeys(false)}
      onFocusCapture={(e) => {
        const name = (e.target as unknown as { name?: string }).name;
        // The focus the dialog gives its first field on opening is not the user's.
        if (name && !openingFocus(e.target)) entered.current.add(name);
      }}
      onInputCapture={(e) => {
        const name = (e.target as unknown as { name?: string }).name;
        if (name) entered.current.add(name);
      }}
      // A click into the field the dialog focused on opening is the user's going into it.
      onMouseDownCapture={(e) => {
        const name = (e.target as unknown as { name?: string }).name;
        if (name) entered.current.add(name);
      }}
    >
      {!tabs.length && <h2>{row ? t("list.edit") : t("list.new")}</h2>}
      {cfg.editorNote?.(row) && (
        <p className="message" data-testid="list-editor-note">
          {t(cfg.editorNote(row))}
        </p>
      )}
      {sectionsOf(fields).map(([section, inSection]) => {
        const inputs = inSection.map((f) => (
          <label key={f.key} className="field">
            <span>{t(f.label)}</span>
            <FieldInput f={f} form={form} setForm={setForm} row={row} />
            {f.suggest && (
              <button type="button" className="secondary" data-testid={`suggest-${f.key}`} disabled={busy} onClick={() => void suggest(f)}>
                {t(f.suggest.label)}
              </button>
            )}
          </label>
        ));
        return section === "" ? (
          inputs
        ) : (
          <fieldset key={section} className="editor-section" data-testid="editor-section" data-section={section}>
            <legend>{t(section)}</legend>
            {inputs}
          </fieldset>
        );
      })}
      <SaveActions failure={failure} busy={busy} onCancel={onCancel} testId="list-save" saveKey={SAVE_KEY} />
    </form>
  );
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor">
      {tabs.length ? (
        <div className="card dialog wide">
          <h2>{t("list.edit")}</h2>
          <div className="editor-tabs" role="tablist">
            {[{ key: "", label: "list.fields" }, ...tabs].map((x) => (
              <span key={x.key} className={tab === x.key ? "tab active" : "tab"}>
                <button type="button" role="tab" aria-selected={tab === x.key} data-testid={`editor-tab-${x.key || "fields"}`} onClick={() => setTab(x.key)}>
                  {t(x.label)}
                </button>
              </span>
            ))}
            <button type="button" className="secondary editor-close" data-testid="editor-close" data-dialog-close onClick={onCancel}>
              {t("list.close")}
            </button>
          </div>
          {fieldsForm}
          {Child && row && <Child row={row} />}
        </div>
      ) : (
        fieldsForm
      )}
    </div>
  );
}

// The body rows of a list: a click selects a row, a double click opens it.
export function TableRows({ columns, rows, selected, onSelect, onOpen, rowKey }: { columns: Column[]; rows: Row[]; selected: Row | null; onSelect: (r: Row) => void; onOpen: (r: Row) => void; rowKey?: string }) {
  const isSelected = (r: Row) => selected !== null && keyOf(selected, rowKey) === keyOf(r, rowKey);
  return rows.map((r) => (
    <tr
      key={String(keyOf(r, rowKey))}
      data-id={String(keyOf(r, rowKey))}
      className={isSelected(r) ? "selected" : ""}
      aria-selected={isSelected(r)}
      onClick={() => onSelect(r)}
      onDoubleClick={() => {
        onSelect(r);
        onOpen(r);
      }}
    >
      {columns.map((c) => (
        <td key={c.key}>{c.show ? c.show(r) : c.key === "txt" ? nameText(r) : cellText(r[c.key])}</td>
      ))}
    </tr>
  ));
}

const PAGE_SIZES = [25, 50, 100, 200, 500];
const NO_ROWS: Row[] = [];

// The toolbar of a list: its search box, then the screen's own buttons.
export function ListToolbar({ dispatch, children }: { dispatch: Dispatch<ListAction>; children?: ReactNode }) {
  const [text, setText] = useState("");
  return (
    <form
      className="list-toolbar"
      role="toolbar"
      onSubmit={(e) => {
        e.preventDefault();
        dispatch({ type: "search", text });
      }}
    >
      <input name="search" type="search" placeholder={t("list.search")} value={text} onChange={(e) => setText(e.target.value)} />
      <button type="submit" className="secondary" data-testid="list-search">
        {t("list.search")}
      </button>
      {children}
    </form>
  );
}

// The column heads of a list; a head with a server sort key sorts by it.
export function ListHead({ columns, state, dispatch }: { columns: Column[]; state: ListState; dispatch: Dispatch<ListAction> }) {
  return (
    <thead>
      <tr>
        {columns.map((c) => (
          <th key={c.key} data-key={c.key} aria-sort={state.sortBy && state.sortBy === c.sort ? (state.sortDir === "asc" ? "ascending" : "descending") : undefined}>
            {c.sort ? (
              <button type="button" className="link" onClick={() => dispatch({ type: "sort", key: c.sort! })}>
                {t(c.label)}
              </button>
            ) : (
              t(c.label)
            )}
          </th>
        ))}
      </tr>
    </thead>
  );
}

export interface ListPagerProps {
  state: ListState;
  dispatch: Dispatch<ListAction>;
  total: number;
  allowAll: boolean;
  // The count's test id and label; a screen without a page size choice
  // (a report) leaves it out.
  testId?: string;
  countLabel?: string;
  sizeChoice?: boolean;
}

// The pages of a list: previous and next, the count, the page size and "all"
// when the display settings allow it.
export function ListPager({ state, dispatch, total, allowAll, testId = "list-page", countLabel = "list.total", sizeChoice = true }: ListPagerProps) {
  const pages = pageCount(total, state.pageSize);
  const sizes = [...new Set([...PAGE_SIZES, state.pageSize])].sort((a, b) => a - b);
  return (
    <div className="list-pager">
      <button type="button" className="secondary" disabled={state.all || state.page <= 1} onClick={() => dispatch({ type: "page", page: state.page - 1, totalCount: total })}>
        {t("list.previous")}
      </button>
      <span data-testid={testId}>
        {state.all ? 1 : state.page} / {state.all ? 1 : pages} · {t(countLabel)}: {total}
      </span>
      <button type="button" className="secondary" disabled={state.all || state.page >= pages} onClick={() => dispatch({ type: "page", page: state.page + 1, totalCount: total })}>
        {t("list.next")}
      </button>
      {sizeChoice && (
        <select name="pageSize" aria-label={t("list.pageSize")} value={state.pageSize} disabled={state.all} onChange={(e) => dispatch({ type: "pageSize", size: Number(e.target.value) })}>
          {sizes.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      )}
      {allowAll && (
        <label>
          <input type="checkbox" name="all" checked={state.all} onChange={(e) => dispatch({ type: "all", on: e.target.checked, allowed: allowAll })} />
          {t("list.all")}
        </label>
      )}
    </div>
  );
}

function EditorOf({ cfg, ...props }: EditorProps & { cfg: ListScreenConfig }) {
  const Own = cfg.editor;
  if (Own) return <Own {...props} />;
  return cfg.readRow && props.row ? <ReadEditor cfg={cfg} {...props} row={props.row} /> : <Editor cfg={cfg} {...props} />;
}

// The editor of a record whose list row is partial: the form waits for the
// whole record, so a save never clears what the row left out.
function ReadEditor({ cfg, row, onDone, onCancel }: EditorProps & { cfg: ListScreenConfig; row: Row }) {
  const read = cfg.readRow!(row);
  const { body, failure } = useReply(read.path, 0, cfg.codes);
  const whole = body?.[read.member] as Row | undefined;
  if (whole) return <Editor cfg={cfg} row={{ ...row, ...whole }} onDone={onDone} onCancel={onCancel} />;
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor" data-loading="true">
      <div className="card dialog">
        <ErrorLine failure={failure} />
        {!failure && <p>{t("common.loading")}</p>}
        <button type="button" className="secondary" data-testid="editor-close" data-dialog-close onClick={onCancel}>
          {t("list.close")}
        </button>
      </div>
    </div>
  );
}

// One GET whose reply the screen reads whole, read again when tick changes
// (null reads nothing); a failed read keeps the last reply.
export function useReply(path: string | null, tick: number, codes?: Record<string, string>) {
  const [body, setBody] = useState<Record<string, unknown> | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [loading, setLoading] = useState(path !== null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    setLoading(true);
    (async () => {
      try {
        const res = await apiRequest(path);
        if (!live) return;
        if (!res.ok) {
          const refused = await failureOf(res, codes);
          if (live) setFailure(refused);
          return;
        }
        const b = await readBody(res);
        if (live) {
          setBody(b);
          setFailure(null);
        }
      } catch {
        if (live) setFailure(offline());
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [path, tick, codes]);
  return { body, failure, setFailure, loading };
}

// The rows of a list route (read from its reply by read), loaded again on
// reload, the selection kept on the row of the same id, and the delete of
// the selected row through base/:id (the id is the row's rowKey member).
export function useLoadedRows(url: string, base: string, codes: Record<string, string> | undefined, read: (body: Record<string, unknown> | null) => { items: Row[]; totalCount: number }, rowKey?: string) {
  const [tick, setTick] = useState(0);
  const { body, failure, setFailure, loading } = useReply(url, tick, codes);
  const page = useMemo(() => (body ? read(body) : null), [body, read]);
  const rows = page?.items ?? NO_ROWS;
  const total = page?.totalCount ?? 0;
  const [selected, setSelected] = useState<Row | null>(null);
  useEffect(() => {
    if (page) setSelected((s) => (s ? (page.items.find((r) => keyOf(r, rowKey) === keyOf(s, rowKey)) ?? null) : null));
  }, [page, rowKey]);

  const reload = useCallback(() => setTick((n) => n + 1), []);

  async function remove() {
    if (!selected) return;
    try {
      const res = await apiRequest(`${base}/${keyOf(selected, rowKey)}`, { method: "DELETE" });
      if (!res.ok) return setFailure(await failureOf(res, codes));
      setSelected(null);
      reload();
    } catch {
      setFailure(offline());
    }
  }
  return { rows, total, loading, failure, setFailure, selected, setSelected, reload, remove };
}

// Opens a row of a list in its editor (edit is a stable setter); a row
// opened while the list reads again (right after a save) opens once the read
// answers, with the row as it came: the editor never starts from the values
// the save replaced, which a second save would write back.
export function useOpenWhenRead(rows: Row[], loading: boolean, edit: (e: { row: Row }) => void, rowKey?: string) {
  const [waiting, setWaiting] = useState<Row | null>(null);
  useEffect(() => {
    if (!waiting || loading) return;
    edit({ row: rows.find((r) => keyOf(r, rowKey) === keyOf(waiting, rowKey)) ?? waiting });
    setWaiting(null);
  }, [waiting, loading, rows, rowKey, edit]);
  return (r: Row) => (loading ? setWaiting(r) : edit({ row: r }));
}

// The list screen every master shares: the server's list query (search,
// sort, page, page size from the display settings, "all" when allowed), a
// toolbar, double click to edit, and the common error handling.
export function ListScreen({ cfg, startNew = false }: { cfg: ListScreenConfig; startNew?: boolean }) {
  const display = loadDisplaySettings();
  const [state, dispatch] = useReducer(listReducer, display, (d) => ({ ...initialListState(d, cfg.defaultSort), ...(cfg.defaultSortDir ? { sortDir: cfg.defaultSortDir } : {}) }));
  // The open editor, and all it holds, outlive a visit to another tab.
  const [editing, setEditing] = useDraft<{ row: Row | null } | null>("editing", () => (startNew ? { row: null } : null));
  const closeEditor = () => setEditing(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const query = listQueryString(state, cfg.query);
  const { rows, total, loading, failure, selected, setSelected, reload, remove } = useLoadedRows(`${cfg.path}?${query}`, cfg.path, cfg.codes, readListReply<Row>, cfg.rowKey);
  const open = useOpenWhenRead(rows, loading, setEditing, cfg.rowKey);
  const removeSelected = () => {
    setConfirmDelete(false);
    void remove();
  };

  return (
    <section className="list-screen" data-testid={cfg.testId} data-loading={loading}>
      <ListToolbar dispatch={dispatch}>
        <ListButtons
          onNew={cfg.canCreate !== false ? () => setEditing({ row: null }) : undefined}
          selected={selected}
          onEdit={open}
          canDelete={!!selected && (cfg.canDelete ? cfg.canDelete(selected) : true)}
          onDelete={() => setConfirmDelete(true)}
          onRefresh={reload}
        />
      </ListToolbar>
      <ListRows columns={cfg.columns} state={state} dispatch={dispatch} page={{ rows, total, loading, failure, selected, setSelected }} onOpen={open} rowKey={cfg.rowKey} allowAll={display.allowListAll} />
      {editing && (
        <DraftScope name="editor">
          <EditorOf
            cfg={cfg}
            row={editing.row}
            onCancel={closeEditor}
            onDone={() => {
              closeEditor();
              reload();
            }}
          />
        </DraftScope>
      )}
      {confirmDelete && selected && <ConfirmDelete onYes={removeSelected} onNo={() => setConfirmDelete(false)} />}
    </section>
  );
}

// The buttons of a list's toolbar: new (where the list makes its rows
// itself, none), then edit, delete and refresh.
export function ListButtons(p: { onNew?: () => void; selected: Row | null; onEdit: (r: Row) => void; canDelete: boolean; onDelete: () => void; onRefresh: () => void }) {
  const { selected } = p;
  return (
    <>
      {p.onNew && (
        <button type="button" data-testid="list-new" onClick={p.onNew}>
          {t("list.new")}
        </button>
      )}
      <button type="button" className="secondary" data-testid="list-edit" disabled={!selected} onClick={() => selected && p.onEdit(selected)}>
        {t("list.edit")}
      </button>
      <button type="button" className="secondary" data-testid="list-delete" disabled={!p.canDelete} onClick={p.onDelete}>
        {t("list.delete")}
      </button>
      <button type="button" className="secondary" data-testid="list-refresh" onClick={p.onRefresh}>
        {t("list.refresh")}
      </button>
    </>
  );
}

// A list's failure, its rows under their heads (a double click opens one),
// the note when there are none, and its pages.
export function ListRows(p: {
  columns: Column[];
  state: ListState;
  dispatch: Dispatch<ListAction>;
  page: Pick<ReturnType<typeof useLoadedRows>, "rows" | "total" | "loading" | "failure" | "selected" | "setSelected">;
  onOpen: (r: Row) => void;
  rowKey?: string;
  allowAll: boolean;
}) {
  const { rows, total, loading, failure, selected, setSelected } = p.page;
  return (
    <>
      <ErrorLine failure={failure} />
      <table className="list-table" data-testid="list-table">
        <ListHead columns={p.columns} state={p.state} dispatch={p.dispatch} />
        <tbody>
          <TableRows columns={p.columns} rows={rows} selected={selected} onSelect={setSelected} onOpen={p.onOpen} rowKey={p.rowKey} />
        </tbody>
      </table>
      {!loading && rows.length === 0 && !failure && <p data-testid="list-empty">{t("list.empty")}</p>}
      <ListPager state={p.state} dispatch={p.dispatch} total={total} allowAll={p.allowAll} />
    </>
  );
}

// The question before the selected row of a list is deleted.
export function ConfirmDelete({ onYes, onNo }: { onYes: () => void; onNo: () => void }) {
  return <ConfirmDialog testId="list-confirm-delete" message={t("list.confirmDelete")} onYes={onYes} onNo={onNo} />;
}

// The page component of one configured list.
export function listPage(cfg: ListScreenConfig) {
  return function Page({ startNew }: { startNew?: boolean }) {
    return <ListScreen cfg={cfg} startNew={startNew} />;
  };
}
