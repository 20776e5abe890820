import { ComponentType, Dispatch, FormEvent, useCallback, useEffect, useReducer, useState } from "react";
import { apiRequest, buildApiError, readBody } from "../api/request";
import { loadDisplaySettings } from "../i18n/systemSettings";
import { serverMessageKey } from "../i18n/serverMessages";
import { t } from "../i18n/translate";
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
  kind?: "text" | "number" | "id" | "bool" | "select" | "password";
  options?: { value: string; label: string }[];
  // Sent only when the user typed something (a password).
  optional?: boolean;
  // A button that fills the field from a GET route's reply member (a
  // suggested code or barcode); the path is built from the record edited.
  suggest?: { path: (row: Row | null) => string; reply: string; label: string };
  // Shown and sent only in the editor of a new record.
  newOnly?: boolean;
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
}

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

// One failed call as the user sees it: the translated code, and the failure
// detail when the display settings ask for it.
export async function failureOf(res: Response, codes?: Record<string, string>): Promise<Failure> {
  const err = await buildApiError(res);
  return { text: t(screenMessageKey(err.apiMessage, codes)), detail: loadDisplaySettings().showErrorDetailsOnFailure ? err.failureDetail : "" };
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
export function SaveActions({ failure, busy, onCancel, testId }: { failure: Failure | null; busy: boolean; onCancel: () => void; testId: string }) {
  return (
    <>
      <ErrorLine failure={failure} />
      <div className="actions">
        <button type="submit" disabled={busy} data-testid={testId}>
          {t("list.save")}
        </button>
        <button type="button" className="secondary" onClick={onCancel}>
          {t("list.cancel")}
        </button>
      </div>
    </>
  );
}

function formOf(fields: FormField[], row: Row): Record<string, string | boolean> {
  const out: Record<string, string | boolean> = {};
  for (const f of fields) {
    const v = row[f.key];
    if (f.kind === "bool") out[f.key] = v === true;
    else if (f.kind === "password") out[f.key] = "";
    else out[f.key] = v === null || v === undefined ? "" : String(v);
  }
  return out;
}

export function bodyOf(fields: FormField[], form: Record<string, string | boolean>): Row {
  const out: Row = {};
  for (const f of fields) {
    const v = form[f.key];
    if (f.kind === "bool") out[f.key] = v === true;
    else if (f.kind === "number") out[f.key] = String(v).trim() === "" ? 0 : Number(v);
    else if (f.kind === "id") {
      const n = Math.trunc(Number(v));
      out[f.key] = String(v).trim() !== "" && n > 0 ? n : null;
    } else if (f.optional && String(v) === "") continue;
    else out[f.key] = String(v);
  }
  return out;
}

function Editor({ cfg, row, onDone, onCancel }: { cfg: ListScreenConfig; row: Row | null; onDone: () => void; onCancel: () => void }) {
  const fields = row ? cfg.fields.filter((f) => !f.newOnly) : cfg.fields;
  const [form, setForm] = useState(() => formOf(fields, row ?? cfg.blank ?? {}));
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (row || !cfg.suggestNew) return;
    let live = true;
    cfg
      .suggestNew()
      .then((proposed) => {
        if (!live) return;
        setForm((f) => {
          const out = { ...f };
          for (const [k, v] of Object.entries(formOf(cfg.fields, proposed))) if (k in proposed && out[k] === "") out[k] = v;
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
    const body = { ...(row ?? {}), ...bodyOf(fields, form), ...(cfg.extraBody ?? {}) };
    const path = row ? `${cfg.path}/${row.id}` : cfg.path;
    try {
      const res = await apiRequest(path, { method: row ? "PUT" : "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
      if (res.ok) return onDone();
      setFailure(await failureOf(res, cfg.codes));
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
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
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor">
      <form className="card dialog" onSubmit={save}>
        <h2>{row ? t("list.edit") : t("list.new")}</h2>
        {fields.map((f) => (
          <label key={f.key} className="field">
            <span>{t(f.label)}</span>
            {f.kind === "bool" ? (
              <input name={f.key} type="checkbox" checked={form[f.key] === true} onChange={(e) => setForm({ ...form, [f.key]: e.target.checked })} />
            ) : f.kind === "select" ? (
              <select name={f.key} value={String(form[f.key])} onChange={(e) => setForm({ ...form, [f.key]: e.target.value })}>
                {(f.options ?? []).map((o) => (
                  <option key={o.value} value={o.value}>
                    {t(o.label)}
                  </option>
                ))}
              </select>
            ) : (
              <input
                name={f.key}
                type={f.kind === "password" ? "password" : f.kind === "number" || f.kind === "id" ? "number" : "text"}
                step={f.kind === "number" ? "any" : undefined}
                value={String(form[f.key])}
                onChange={(e) => setForm({ ...form, [f.key]: e.target.value })}
              />
            )}
            {f.suggest && (
              <button type="button" className="secondary" data-testid={`suggest-${f.key}`} disabled={busy} onClick={() => void suggest(f)}>
                {t(f.suggest.label)}
              </button>
            )}
          </label>
        ))}
        <SaveActions failure={failure} busy={busy} onCancel={onCancel} testId="list-save" />
      </form>
    </div>
  );
}

const PAGE_SIZES = [25, 50, 100, 200, 500];

// The column heads of a list; a head with a server sort key sorts by it.
export function ListHead({ columns, state, dispatch }: { columns: Column[]; state: ListState; dispatch: Dispatch<ListAction> }) {
  return (
    <thead>
      <tr>
        {columns.map((c) => (
          <th key={c.key} aria-sort={state.sortBy && state.sortBy === c.sort ? (state.sortDir === "asc" ? "ascending" : "descending") : undefined}>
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

// The pages of a list: previous and next, the count, the page size and "all"
// when the display settings allow it.
export function ListPager({ state, dispatch, total, allowAll }: { state: ListState; dispatch: Dispatch<ListAction>; total: number; allowAll: boolean }) {
  const pages = pageCount(total, state.pageSize);
  const sizes = [...new Set([...PAGE_SIZES, state.pageSize])].sort((a, b) => a - b);
  return (
    <div className="list-pager">
      <button type="button" className="secondary" disabled={state.all || state.page <= 1} onClick={() => dispatch({ type: "page", page: state.page - 1, totalCount: total })}>
        {t("list.previous")}
      </button>
      <span data-testid="list-page">
        {state.all ? 1 : state.page} / {state.all ? 1 : pages} · {t("list.total")}: {total}
      </span>
      <button type="button" className="secondary" disabled={state.all || state.page >= pages} onClick={() => dispatch({ type: "page", page: state.page + 1, totalCount: total })}>
        {t("list.next")}
      </button>
      <select name="pageSize" value={state.pageSize} disabled={state.all} onChange={(e) => dispatch({ type: "pageSize", size: Number(e.target.value) })}>
        {sizes.map((n) => (
          <option key={n} value={n}>
            {n}
          </option>
        ))}
      </select>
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
  return Own ? <Own {...props} /> : <Editor cfg={cfg} {...props} />;
}

// The list screen every master shares: the server's list query (search,
// sort, page, page size from the display settings, "all" when allowed), a
// toolbar, double click to edit, and the common error handling.
export function ListScreen({ cfg, startNew = false }: { cfg: ListScreenConfig; startNew?: boolean }) {
  const display = loadDisplaySettings();
  const [state, dispatch] = useReducer(listReducer, display, (d) => ({ ...initialListState(d, cfg.defaultSort), ...(cfg.defaultSortDir ? { sortDir: cfg.defaultSortDir } : {}) }));
  const [rows, setRows] = useState<Row[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [selected, setSelected] = useState<Row | null>(null);
  const [editing, setEditing] = useState<{ row: Row | null } | null>(startNew ? { row: null } : null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [tick, setTick] = useState(0);
  const [searchText, setSearchText] = useState("");

  const query = listQueryString(state, cfg.query);
  useEffect(() => {
    let live = true;
    setLoading(true);
    (async () => {
      try {
        const res = await apiRequest(`${cfg.path}?${query}`);
        if (!live) return;
        if (!res.ok) {
          setFailure(await failureOf(res, cfg.codes));
          return;
        }
        const page = readListReply<Row>(await readBody(res));
        if (!live) return;
        setRows(page.items);
        setTotal(page.totalCount);
        setFailure(null);
        setSelected((s) => (s ? (page.items.find((r) => r.id === s.id) ?? null) : null));
      } catch {
        if (live) setFailure(offline());
      } finally {
        if (live) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [cfg.path, cfg.codes, query, tick]);

  const reload = useCallback(() => setTick((n) => n + 1), []);

  async function remove() {
    if (!selected) return;
    setConfirmDelete(false);
    try {
      const res = await apiRequest(`${cfg.path}/${selected.id}`, { method: "DELETE" });
      if (!res.ok) return setFailure(await failureOf(res, cfg.codes));
      setSelected(null);
      reload();
    } catch {
      setFailure(offline());
    }
  }

  return (
    <section className="list-screen" data-testid={cfg.testId} data-loading={loading}>
      <form
        className="list-toolbar"
        role="toolbar"
        onSubmit={(e) => {
          e.preventDefault();
          dispatch({ type: "search", text: searchText });
        }}
      >
        <input name="search" type="search" placeholder={t("list.search")} value={searchText} onChange={(e) => setSearchText(e.target.value)} />
        <button type="submit" className="secondary" data-testid="list-search">
          {t("list.search")}
        </button>
        <button type="button" data-testid="list-new" onClick={() => setEditing({ row: null })}>
          {t("list.new")}
        </button>
        <button type="button" className="secondary" data-testid="list-edit" disabled={!selected} onClick={() => setEditing({ row: selected })}>
          {t("list.edit")}
        </button>
        <button type="button" className="secondary" data-testid="list-delete" disabled={!selected || (cfg.canDelete ? !cfg.canDelete(selected) : false)} onClick={() => setConfirmDelete(true)}>
          {t("list.delete")}
        </button>
        <button type="button" className="secondary" data-testid="list-refresh" onClick={reload}>
          {t("list.refresh")}
        </button>
      </form>
      <ErrorLine failure={failure} />
      <table className="list-table" data-testid="list-table">
        <ListHead columns={cfg.columns} state={state} dispatch={dispatch} />
        <tbody>
          {rows.map((r) => (
            <tr
              key={String(r.id)}
              data-id={String(r.id)}
              className={selected?.id === r.id ? "selected" : ""}
              aria-selected={selected?.id === r.id}
              onClick={() => setSelected(r)}
              onDoubleClick={() => {
                setSelected(r);
                setEditing({ row: r });
              }}
            >
              {cfg.columns.map((c) => (
                <td key={c.key}>{c.show ? c.show(r) : r[c.key] === null || r[c.key] === undefined ? "" : String(r[c.key])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      {!loading && rows.length === 0 && !failure && <p data-testid="list-empty">{t("list.empty")}</p>}
      <ListPager state={state} dispatch={dispatch} total={total} allowAll={display.allowListAll} />
      {editing && (
        <EditorOf
          cfg={cfg}
          row={editing.row}
          onCancel={() => setEditing(null)}
          onDone={() => {
            setEditing(null);
            reload();
          }}
        />
      )}
      {confirmDelete && selected && (
        <div className="overlay" role="dialog" aria-modal="true" data-testid="list-confirm-delete">
          <div className="card dialog">
            <p>{t("list.confirmDelete")}</p>
            <div className="actions">
              <button onClick={() => void remove()}>{t("common.yes")}</button>
              <button className="secondary" onClick={() => setConfirmDelete(false)}>
                {t("common.no")}
              </button>
            </div>
          </div>
        </div>
      )}
    </section>
  );
}

// The page component of one configured list.
export function listPage(cfg: ListScreenConfig) {
  return function Page({ startNew }: { startNew?: boolean }) {
    return <ListScreen cfg={cfg} startNew={startNew} />;
  };
}
