import { ComponentType, FormEvent, useMemo, useState } from "react";
import { t } from "../i18n/translate";
import { bodyOf, Column, ErrorLine, Failure, FieldInput, FormField, formOf, Row, SaveActions, TableRows, useLoadedRows, useOpenWhenRead, writeRecord } from "./ListScreen";

export interface ChildRowsConfig {
  testId: string;
  // The rows' route under the record edited.
  path: (parent: Row) => string;
  columns: Column[];
  // Fields of a row; a function when a control needs the record edited.
  fields: FormField[] | ((parent: Row) => FormField[]);
  blank?: Row;
  // Reply members the server works out again on update; not sent back.
  derived?: string[];
  codes?: Record<string, string>;
}

interface RowFormProps {
  cfg: ChildRowsConfig;
  all: FormField[];
  base: string;
  row: Row | null;
  onDone: () => void;
  onCancel: () => void;
}

function RowForm({ cfg, all, base, row, onDone, onCancel }: RowFormProps) {
  const fields = row ? all.filter((f) => !f.newOnly) : all;
  const [form, setForm] = useState(() => formOf(fields, row ?? cfg.blank ?? {}));
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  async function save(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    // An update sends the row as read (its masked codes keep the stored
    // ones), then what the form holds.
    const read = Object.fromEntries(Object.entries(row ?? {}).filter(([k]) => !cfg.derived?.includes(k)));
    const body = { ...read, ...bodyOf(fields, form) };
    const failed = await writeRecord(row ? `${base}/${row.id}` : base, row ? "PUT" : "POST", body, cfg.codes);
    setBusy(false);
    if (!failed) return onDone();
    setFailure(failed);
  }
  return (
    <form className="child-row-form" data-testid={`${cfg.testId}-form`} onSubmit={save}>
      {fields.map((f) => (
        <label key={f.key} className="field">
          <span>{t(f.label)}</span>
          <FieldInput f={f} form={form} setForm={setForm} row={row} />
        </label>
      ))}
      <SaveActions failure={failure} busy={busy} onCancel={onCancel} testId={`${cfg.testId}-save`} />
    </form>
  );
}

// A child list answers all its rows, unpaged.
function readItems(body: Record<string, unknown> | null) {
  const items = Array.isArray(body?.items) ? (body.items as Row[]) : [];
  return { items, totalCount: items.length };
}

// The child rows of a saved record in a tab of its editor: the rows listed,
// a row added, edited or deleted through the record's own routes.
export function childRowsTab(cfg: ChildRowsConfig): ComponentType<{ row: Row }> {
  return function ChildRows({ row: parent }: { row: Row }) {
    const base = cfg.path(parent);
    const all = useMemo(() => (typeof cfg.fields === "function" ? cfg.fields(parent) : cfg.fields), [parent.id]);
    const { rows, loading, failure, selected, setSelected, reload, remove } = useLoadedRows(base, base, cfg.codes, readItems);
    const [editing, setEditing] = useState<{ row: Row | null } | null>(null);
    const open = useOpenWhenRead(rows, loading, setEditing);
    const [confirmDelete, setConfirmDelete] = useState(false);

    return (
      <section className="child-rows" data-testid={cfg.testId} data-loading={loading}>
        <div className="list-toolbar" role="toolbar">
          <button type="button" data-testid={`${cfg.testId}-new`} onClick={() => setEditing({ row: null })}>
            {t("list.new")}
          </button>
          <button type="button" className="secondary" data-testid={`${cfg.testId}-edit`} disabled={!selected} onClick={() => selected && open(selected)}>
            {t("list.edit")}
          </button>
          <button type="button" className="secondary" data-testid={`${cfg.testId}-delete`} disabled={!selected} onClick={() => setConfirmDelete(true)}>
            {t("list.delete")}
          </button>
        </div>
        <ErrorLine failure={failure} />
        {confirmDelete && selected && (
          <div className="actions" data-testid={`${cfg.testId}-confirm-delete`}>
            <span>{t("list.confirmDelete")}</span>
            <button
              type="button"
              onClick={() => {
                setConfirmDelete(false);
                void remove();
              }}
            >
              {t("common.yes")}
            </button>
            <button type="button" className="secondary" onClick={() => setConfirmDelete(false)}>
              {t("common.no")}
            </button>
          </div>
        )}
        <table className="list-table" data-testid={`${cfg.testId}-table`}>
          <thead>
            <tr>
              {cfg.columns.map((c) => (
                <th key={c.key}>{t(c.label)}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            <TableRows columns={cfg.columns} rows={rows} selected={selected} onSelect={setSelected} onOpen={open} />
          </tbody>
        </table>
        {!loading && rows.length === 0 && !failure && <p data-testid={`${cfg.testId}-empty`}>{t("list.empty")}</p>}
        {editing && (
          <RowForm
            key={String(editing.row?.id ?? "new")}
            cfg={cfg}
            all={all}
            base={base}
            row={editing.row}
            onCancel={() => setEditing(null)}
            onDone={() => {
              setEditing(null);
              reload();
            }}
          />
        )}
      </section>
    );
  };
}
