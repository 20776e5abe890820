import { FormEvent, Fragment, useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { ErrorLine, Failure, failureOf, ListScreenConfig, listPage, offline, Row, SaveActions } from "./ListScreen";
import { documentDialog, EditScope, useDraftEdit } from "./documentDialog";
import { useDraft } from "./editorDrafts";
import { readListReply } from "./listQuery";
import { recordLabel, recordPicker } from "./recordPickers";

// Notes as the user reads them: the marker a seeded demo document carries
// ahead of its text is the system's, not the user's (the editor keeps it).
const shownNotes = (v: unknown) => String(v ?? "").replace(/^QORVAN_[A-Z0-9_]+\s*—\s*/, "");

// The four stock documents share one screen: a list, an editor of a draft
// (header and lines) and a detail with its post. A transfer has a source
// and a destination in place of the one warehouse, and its freight.

export const STOCK_DOC_CODES: Record<string, string> = {
  warehouseRequired: "stockDoc.err.warehouseRequired",
  linesRequired: "stockDoc.err.linesRequired",
  kindRequired: "stockDoc.err.kindRequired",
  alreadyPosted: "stockDoc.err.alreadyPosted",
  cannotDeletePosted: "stockDoc.err.cannotDeletePosted",
  recordLocked: "stockDoc.err.recordLocked",
  invalidDateFrom: "stockDoc.err.invalidDate",
  invalidDateTo: "stockDoc.err.invalidDate",
  dataError: "list.err.invalidBody",
  invalidId: "list.err.notFound",
  warehousesMustDiffer: "stockDoc.err.warehousesMustDiffer",
  freightAccountsRequired: "stockDoc.err.freightAccountsRequired",
  invalidAmount: "stockDoc.err.invalidAmount",
  materialRequestNotPending: "stockDoc.err.materialRequest",
  materialRequestAlreadyExecuted: "stockDoc.err.materialRequest",
  notPosted: "stockDoc.err.notPosted",
  notFound: "list.err.notFound",
  concurrentModification: "stockDoc.err.recordLocked",
  freightJournalBlocksUnpost: "stockDoc.err.freightJournalBlocksUnpost",
  materialRequestBlocksUnpost: "stockDoc.err.materialRequestBlocksUnpost",
};

interface DocKind {
  testId: string;
  path: string;
  titles: string; // "stockDoc.<titles>.newTitle" and friends
  qty: string[]; // the line's quantity keys, as the routes read them
  hasKind?: boolean;
  preview?: boolean; // lines filled from the warehouse's quantities
  transfer?: boolean; // from one warehouse to another, with freight
}

// The warehouse keys of a document's header.
const warehouseKeys = (kind: DocKind) => (kind.transfer ? ["fromWarehouseId", "toWarehouseId"] : ["warehouseId"]);
const warehouseLabel: Record<string, string> = {
  warehouseId: "stockDoc.warehouse",
  fromWarehouseId: "stockDoc.sourceWarehouse",
  toWarehouseId: "stockDoc.destWarehouse",
};
const warehouseShown = (r: Row, key: string) => String(r[key.replace(/Id$/, "Txt")] || r[key] || "");

function WarehouseField({ name, value, warehouses, onChange }: { name: string; value: string; warehouses: Option[] | null; onChange: (v: string) => void }) {
  return (
    <label className="field">
      <span>{t(warehouses ? warehouseLabel[name] : `${warehouseLabel[name]}Id`)}</span>
      {warehouses ? (
        <select name={name} value={value} onChange={(e) => onChange(e.target.value)}>
          <option value="">—</option>
          {warehouses.map((w) => (
            <option key={w.id} value={w.id}>
              {w.label}
            </option>
          ))}
        </select>
      ) : (
        <input name={name} type="number" min="1" value={value} onChange={(e) => onChange(e.target.value)} />
      )}
    </label>
  );
}

interface LineForm {
  itemId: string;
  qty: Record<string, string>;
  notes: string;
}

interface Option {
  id: number;
  label: string;
}

const today = () => new Date().toISOString().slice(0, 10);
// The card the freight is credited to, by its code and name.
const FreightCard = recordPicker({ path: "/v1/account-cards", query: { sortBy: "code", sortDir: "asc" }, label: recordLabel });
const isDraft = (r: Row | null) => !!r && String(r.status ?? "").toLowerCase() !== "posted";
const num = (v: string) => {
  const n = Number(v.trim() === "" ? 0 : v);
  return Number.isFinite(n) ? n : NaN;
};
const qtyText = (v: unknown) => {
  const n = Number(v ?? 0);
  return Number.isFinite(n) ? String(Math.round(n * 1e6) / 1e6) : "";
};
const statusText = (r: Row | null) => (r ? t(`stockDoc.status.${String(r.status ?? "").toLowerCase()}`) : "");
const kindText = (r: Row | null) => (r?.kind ? t(`stockDoc.kind.${String(r.kind).toLowerCase()}`) : "");

async function options(path: string): Promise<Option[] | null> {
  try {
    const res = await apiRequest(path);
    if (!res.ok) return null;
    return readListReply<Row>(await readBody(res)).items.map((r) => ({
      id: Number(r.id),
      label: [r.code, r.txt].filter((x) => x !== undefined && x !== null && x !== "").join(" - "),
    }));
  } catch {
    return null;
  }
}

// Items and warehouses to choose from; without the warehouse list the
// warehouse is typed by its number.
function useChoices() {
  const [items, setItems] = useState<Option[]>([]);
  const [warehouses, setWarehouses] = useState<Option[] | null>(null);
  useEffect(() => {
    let live = true;
    void options("/v1/items?sortBy=txt&sortDir=asc&page=1&pageSize=500").then((o) => live && setItems(o ?? []));
    void options("/v1/warehouses?page=1&pageSize=500").then((o) => live && setWarehouses(o && o.length > 0 ? o : null));
    return () => {
      live = false;
    };
  }, []);
  return { items, warehouses };
}

function lineOf(kind: DocKind, l: Row | null): LineForm {
  const qty: Record<string, string> = {};
  for (const k of kind.qty) qty[k] = l && l[k] !== undefined ? qtyText(l[k]) : "";
  return { itemId: l?.itemId ? String(l.itemId) : "", qty, notes: String(l?.notes ?? "") };
}

function StockDocEditor({ kind, doc, onDone, onCancel }: { kind: DocKind; doc: Row | null; onDone: (saved: Row) => void; onCancel: () => void }) {
  const { items, warehouses } = useChoices();
  const [head, setHead] = useDraft<Record<string, string>>("head", () => ({
    documentNo: String(doc?.documentNo ?? ""),
    docDate: String(doc?.docDate ?? today()).slice(0, 10),
    ...Object.fromEntries(warehouseKeys(kind).map((k) => [k, doc?.[k] ? String(doc[k]) : ""])),
    kind: String(doc?.kind ?? "Issue"),
    notes: String(doc?.notes ?? ""),
    freightAmount: doc?.freightAmount ? qtyText(doc.freightAmount) : "",
    freightNotes: String(doc?.freightNotes ?? ""),
    freightCreditAccountCardId: doc?.freightCreditAccountCardId ? String(doc.freightCreditAccountCardId) : "",
  }));
  const [lines, setLines] = useDraft<LineForm[]>("lines", () => {
    const stored = Array.isArray(doc?.lines) ? (doc!.lines as Row[]) : [];
    return stored.length > 0 ? stored.map((l) => lineOf(kind, l)) : [lineOf(kind, null)];
  });
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const setLine = (i: number, patch: Partial<LineForm>) => setLines((ls) => ls.map((l, k) => (k === i ? { ...l, ...patch } : l)));

  async function fillFromWarehouse() {
    setFailure(null);
    try {
      const res = await apiRequest(`/v1/stock-takes/preview-warehouse/${encodeURIComponent(head.warehouseId || "0")}`);
      if (!res.ok) return setFailure(await failureOf(res, STOCK_DOC_CODES));
      const body = await readBody(res);
      const rows = Array.isArray(body?.lines) ? (body.lines as Row[]) : [];
      if (rows.length > 0) setLines(rows.map((l) => lineOf(kind, l)));
    } catch {
      setFailure(offline());
    }
  }

  async function save(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    const body: Row = {
      documentNo: head.documentNo.trim(),
      docDate: head.docDate,
      ...Object.fromEntries(warehouseKeys(kind).map((k) => [k, Number(head[k]) || 0])),
      notes: head.notes,
      lines: lines.map((l, i) => ({
        itemId: Number(l.itemId) || 0,
        ...Object.fromEntries(kind.qty.map((k) => [k, num(l.qty[k] ?? "")])),
        notes: l.notes,
        sortOrder: i + 1,
      })),
    };
    if (kind.hasKind) body.kind = head.kind;
    if (kind.transfer) {
      body.freightAmount = num(head.freightAmount);
      body.freightNotes = head.freightNotes;
      body.freightCreditAccountCardId = Number(head.freightCreditAccountCardId) || 0;
    }
    try {
      const res = await apiRequest(doc ? `${kind.path}/${doc.id}` : kind.path, {
        method: doc ? "PUT" : "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
      });
      if (!res.ok) return setFailure(await failureOf(res, STOCK_DOC_CODES));
      const reply = await readBody(res);
      onDone((reply?.item as Row) ?? {});
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="stock-doc-editor">
      <form className="card dialog wide" onSubmit={save}>
        <h2>{t(`stockDoc.${kind.titles}.${doc ? "editTitle" : "newTitle"}`)}</h2>
        <div className="field-row">
          <label className="field">
            <span>{t("stockDoc.documentNo")}</span>
            <input name="documentNo" value={head.documentNo} placeholder={t("stockDoc.autoNumber")} onChange={(e) => setHead({ ...head, documentNo: e.target.value })} />
          </label>
          <label className="field">
            <span>{t("stockDoc.docDate")}</span>
            <input name="docDate" type="date" value={head.docDate} onChange={(e) => setHead({ ...head, docDate: e.target.value })} />
          </label>
          {kind.hasKind && (
            <label className="field">
              <span>{t("stockDoc.kind")}</span>
              <select name="kind" value={head.kind} onChange={(e) => setHead({ ...head, kind: e.target.value })}>
                <option value="Issue">{t("stockDoc.kind.issue")}</option>
                <option value="Receipt">{t("stockDoc.kind.receipt")}</option>
              </select>
            </label>
          )}
          {warehouseKeys(kind).map((k) => (
            <WarehouseField key={k} name={k} value={head[k]} warehouses={warehouses} onChange={(v) => setHead({ ...head, [k]: v })} />
          ))}
          <label className="field">
            <span>{t("field.notes")}</span>
            <input name="notes" value={head.notes} onChange={(e) => setHead({ ...head, notes: e.target.value })} />
          </label>
        </div>
        {kind.transfer && (
          <div className="field-row">
            <label className="field">
              <span>{t("stockDoc.freightAmount")}</span>
              <input name="freightAmount" type="number" step="any" min="0" value={head.freightAmount} onChange={(e) => setHead({ ...head, freightAmount: e.target.value })} />
            </label>
            <label className="field">
              <span>{t("stockDoc.freightCard")}</span>
              <FreightCard name="freightCreditAccountCardId" value={head.freightCreditAccountCardId} row={doc ?? null} onChange={(v) => setHead({ ...head, freightCreditAccountCardId: v })} />
            </label>
            <label className="field">
              <span>{t("stockDoc.freightNotes")}</span>
              <input name="freightNotes" value={head.freightNotes} onChange={(e) => setHead({ ...head, freightNotes: e.target.value })} />
            </label>
          </div>
        )}
        <table className="list-table" data-testid="stock-doc-lines">
          <thead>
            <tr>
              <th>{t("stockDoc.item")}</th>
              {kind.qty.map((k) => (
                <th key={k}>{t(`stockDoc.${k}`)}</th>
              ))}
              <th>{t("field.notes")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {lines.map((l, i) => (
              <tr key={i} data-line={i}>
                <td>
                  <select name="itemId" value={l.itemId} onChange={(e) => setLine(i, { itemId: e.target.value })}>
                    <option value="">—</option>
                    {items.map((it) => (
                      <option key={it.id} value={it.id}>
                        {it.label}
                      </option>
                    ))}
                  </select>
                </td>
                {kind.qty.map((k) => (
                  <td key={k}>
                    <input name={k} type="number" step="any" value={l.qty[k] ?? ""} onChange={(e) => setLine(i, { qty: { ...l.qty, [k]: e.target.value } })} />
                  </td>
                ))}
                <td>
                  <input name="lineNotes" value={l.notes} onChange={(e) => setLine(i, { notes: e.target.value })} />
                </td>
                <td>
                  <button type="button" className="secondary" disabled={lines.length <= 1} onClick={() => setLines((ls) => ls.filter((_, k) => k !== i))}>
                    {t("stockDoc.removeLine")}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <div className="actions">
          <button type="button" className="secondary" data-testid="stock-doc-add-line" onClick={() => setLines((ls) => [...ls, lineOf(kind, null)])}>
            {t("stockDoc.addLine")}
          </button>
          {kind.preview && (
            <button type="button" className="secondary" data-testid="stock-doc-preview" onClick={() => void fillFromWarehouse()}>
              {t("stockDoc.fromWarehouse")}
            </button>
          )}
        </div>
        <SaveActions failure={failure} busy={busy} onCancel={onCancel} testId="stock-doc-save" />
      </form>
    </div>
  );
}

// One document with its lines; a draft can be edited and posted here.
function StockDocDetail({ kind, id, onClose }: { kind: DocKind; id: number; onClose: () => void }) {
  const [doc, setDoc] = useState<Row | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const edit = useDraftEdit(() => setTick((n) => n + 1));
  const [busy, setBusy] = useState(false);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const res = await apiRequest(`${kind.path}/${id}`);
        if (!live) return;
        if (!res.ok) return setFailure(await failureOf(res, STOCK_DOC_CODES));
        const body = await readBody(res);
        if (live) setDoc((body?.item as Row) ?? null);
      } catch {
        if (live) setFailure(offline());
      }
    })();
    return () => {
      live = false;
    };
  }, [kind.path, id, tick]);

  // Post a draft, or take a posted document back to draft.
  async function act(step: "post" | "unpost") {
    setBusy(true);
    setFailure(null);
    try {
      const res = await apiRequest(`${kind.path}/${id}/${step}`, { method: "POST" });
      if (!res.ok) return setFailure(await failureOf(res, STOCK_DOC_CODES));
      setTick((n) => n + 1);
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
  }

  const lines = Array.isArray(doc?.lines) ? (doc!.lines as Row[]) : [];
  const shown = kind.preview ? [...kind.qty, "variance"] : kind.qty;
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="stock-doc-detail" data-status={String(doc?.status ?? "")}>
      <div className="card dialog wide">
        <h2>
          {t(`stockDoc.${kind.titles}.title`)} {String(doc?.documentNo ?? "")}
        </h2>
        {doc && (
          <dl className="journal-head">
            <dt>{t("stockDoc.docDate")}</dt>
            <dd>{String(doc.docDate ?? "").slice(0, 10)}</dd>
            {kind.hasKind && (
              <>
                <dt>{t("stockDoc.kind")}</dt>
                <dd>{kindText(doc)}</dd>
              </>
            )}
            {warehouseKeys(kind).map((k) => (
              <Fragment key={k}>
                <dt>{t(warehouseLabel[k])}</dt>
                <dd>{warehouseShown(doc, k)}</dd>
              </Fragment>
            ))}
            {kind.transfer && (
              <>
                <dt>{t("stockDoc.freightAmount")}</dt>
                <dd>{qtyText(doc.freightAmount)}</dd>
              </>
            )}
            <dt>{t("stockDoc.status")}</dt>
            <dd data-testid="stock-doc-status">{statusText(doc)}</dd>
            <dt>{t("field.notes")}</dt>
            <dd>{shownNotes(doc.notes)}</dd>
          </dl>
        )}
        <table className="list-table" data-testid="stock-doc-detail-lines">
          <thead>
            <tr>
              <th>{t("stockDoc.item")}</th>
              {shown.map((k) => (
                <th key={k}>{t(`stockDoc.${k}`)}</th>
              ))}
              <th>{t("stockDoc.qtyBase")}</th>
              <th>{t("field.notes")}</th>
            </tr>
          </thead>
          <tbody>
            {lines.map((l) => (
              <tr key={String(l.id)}>
                <td>{[l.itemCode, l.itemTxt].filter(Boolean).join(" - ") || String(l.itemId ?? "")}</td>
                {shown.map((k) => (
                  <td key={k}>{qtyText(l[k])}</td>
                ))}
                <td>{qtyText(l.qtyBase)}</td>
                <td>{String(l.notes ?? "")}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <ErrorLine failure={failure} />
        <div className="actions">
          {doc && isDraft(doc) && (
            <>
              <button type="button" data-testid="stock-doc-post" disabled={busy} onClick={() => void act("post")}>
                {t("stockDoc.post")}
              </button>
              <button type="button" className="secondary" data-testid="stock-doc-edit" onClick={edit.open}>
                {t("list.edit")}
              </button>
            </>
          )}
          {doc && !isDraft(doc) && (
            <button type="button" className="secondary" data-testid="stock-doc-unpost" disabled={busy} onClick={() => void act("unpost")}>
              {t("stockDoc.unpost")}
            </button>
          )}
          <button type="button" className="secondary" data-testid="stock-doc-close" onClick={onClose}>
            {t("stockDoc.close")}
          </button>
        </div>
      </div>
      {edit.editing && doc && (
        <EditScope>
          <StockDocEditor kind={kind} doc={doc} {...edit.editor} />
        </EditScope>
      )}
    </div>
  );
}

function stockDocPage(kind: DocKind) {
  const Dialog = documentDialog(
    (p) => <StockDocEditor kind={kind} doc={null} {...p} />,
    (p) => <StockDocDetail kind={kind} {...p} />,
  );
  const cfg: ListScreenConfig = {
    testId: kind.testId,
    path: kind.path,
    defaultSort: "id",
    defaultSortDir: "desc",
    columns: [
      { key: "documentNo", label: "stockDoc.documentNo", sort: "documentNo" },
      { key: "docDate", label: "stockDoc.docDate", sort: "docDate", show: (r) => String(r.docDate ?? "").slice(0, 10) },
      ...(kind.hasKind ? [{ key: "kind", label: "stockDoc.kind", show: kindText }] : []),
      ...warehouseKeys(kind).map((k) => ({
        key: k.replace(/Id$/, "Txt"),
        label: warehouseLabel[k],
        sort: k.replace(/Id$/, ""),
        show: (r: Row) => warehouseShown(r, k),
      })),
      { key: "status", label: "stockDoc.status", sort: "status", show: statusText },
      { key: "lineCount", label: "stockDoc.lineCount" },
      { key: "notes", label: "field.notes", show: (r) => shownNotes(r.notes) },
    ],
    fields: [],
    codes: STOCK_DOC_CODES,
    editor: Dialog,
    canDelete: isDraft,
  };
  return listPage(cfg);
}

export const StockAdjustmentsPage = stockDocPage({ testId: "stock-adjustments", path: "/v1/stock-adjustments", titles: "adjustment", qty: ["qtyDelta"] });
export const StockIssueReceiptsPage = stockDocPage({
  testId: "stock-issue-receipts",
  path: "/v1/stock-issue-receipts",
  titles: "issueReceipt",
  qty: ["qty"],
  hasKind: true,
});
export const StockTakesPage = stockDocPage({
  testId: "stock-takes",
  path: "/v1/stock-takes",
  titles: "take",
  qty: ["systemQty", "countedQty"],
  preview: true,
});
export const StockTransfersPage = stockDocPage({
  testId: "stock-transfers",
  path: "/v1/stock-transfers",
  titles: "transfer",
  qty: ["qty"],
  transfer: true,
});
