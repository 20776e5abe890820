import { useEffect, useState } from "react";
import { storedText } from "../../i18n/vocabulary";
import { formatDate } from "../../i18n/format";
import { apiRequest, readBody } from "../../api/request";
import { t } from "../../i18n/translate";
import { Row } from "../ListScreen";
import { documentListPage } from "../documentDialog";
import { useDraft } from "../editorDrafts";
import { readListReply } from "../listQuery";
import { recordLabel, recordPicker } from "../recordPickers";
import { ChoiceInput } from "../branchCurrency";
import { num, Option, today } from "../documentInputs";
import { callDocument, DetailFrame, EditorFrame, HeadField, HeadFieldRow, LineColumn, LineGrid, linesOf, useDocument, useDocumentSave } from "../documentEditor";
import { Facts, ReadColumn, ReadLines } from "../sales/salesDocParts";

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
const warehouseShown = (r: Row, key: string) => storedText(String(r[key.replace(/Id$/, "Txt")] || r[key] || ""));

// A header warehouse: chosen from the list, or typed by its number when
// the list cannot be read.
function warehouseField(name: string, value: string, warehouses: Option[] | null, onChange: (v: string) => void): HeadField {
  return {
    name,
    label: warehouses ? warehouseLabel[name] : `${warehouseLabel[name]}Id`,
    type: "own",
    control: warehouses ? <ChoiceInput name={name} value={value} options={warehouses} onChange={onChange} /> : <input name={name} type="number" min="1" value={value} onChange={(e) => onChange(e.target.value)} />,
  };
}

interface LineForm {
  itemId: string;
  qty: Record<string, string>;
  notes: string;
}

// The card the freight is credited to, by its code and name.
const FreightCard = recordPicker({ path: "/v1/account-cards", query: { sortBy: "code", sortDir: "asc" }, label: recordLabel });
const isDraft = (r: Row | null) => !!r && String(r.status ?? "").toLowerCase() !== "posted";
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
    const stored = linesOf(doc);
    return stored.length > 0 ? stored.map((l) => lineOf(kind, l)) : [lineOf(kind, null)];
  });
  const saving = useDocumentSave(kind.path, doc, STOCK_DOC_CODES, onDone);
  const { setFailure, save } = saving;

  async function fillFromWarehouse() {
    setFailure(null);
    const r = await callDocument(`/v1/stock-takes/preview-warehouse/${encodeURIComponent(head.warehouseId || "0")}`, {}, STOCK_DOC_CODES);
    if (!r.ok) return setFailure(r.failure);
    const rows = Array.isArray(r.body.lines) ? (r.body.lines as Row[]) : [];
    if (rows.length > 0) setLines(rows.map((l) => lineOf(kind, l)));
  }

  function submit() {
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
    void save(body);
  }

  const fields: HeadField[] = [
    { name: "documentNo", label: "stockDoc.documentNo", placeholder: "stockDoc.autoNumber" },
    { name: "docDate", label: "stockDoc.docDate", type: "date" },
    {
      name: "kind",
      label: "stockDoc.kind",
      show: !!kind.hasKind,
      type: "own",
      control: (
        <select name="kind" value={head.kind} onChange={(e) => setHead({ ...head, kind: e.target.value })}>
          <option value="Issue">{t("stockDoc.kind.issue")}</option>
          <option value="Receipt">{t("stockDoc.kind.receipt")}</option>
        </select>
      ),
    },
    ...warehouseKeys(kind).map((k) => warehouseField(k, head[k], warehouses, (v) => setHead({ ...head, [k]: v }))),
    { name: "notes", label: "field.notes" },
  ];
  const freight: HeadField[] = [
    { name: "freightAmount", label: "stockDoc.freightAmount", type: "amount" },
    {
      name: "freightCreditAccountCardId",
      label: "stockDoc.freightCard",
      type: "own",
      control: <FreightCard name="freightCreditAccountCardId" value={head.freightCreditAccountCardId} row={doc ?? null} onChange={(v) => setHead({ ...head, freightCreditAccountCardId: v })} />,
    },
    { name: "freightNotes", label: "stockDoc.freightNotes" },
  ];
  const columns: LineColumn<LineForm>[] = [
    { name: "itemId", label: "stockDoc.item", type: "choice", options: items },
    ...kind.qty.map((k): LineColumn<LineForm> => ({
      name: k,
      label: `stockDoc.${k}`,
      type: "signed",
      get: (l) => l.qty[k] ?? "",
      put: (v, l) => ({ qty: { ...l.qty, [k]: v } }),
    })),
    { name: "lineNotes", label: "field.notes", get: (l) => l.notes, put: (v) => ({ notes: v }) },
  ];
  const fromWarehouse = (
    <button type="button" className="secondary" data-testid="stock-doc-preview" onClick={() => void fillFromWarehouse()}>
      {t("stockDoc.fromWarehouse")}
    </button>
  );
  return (
    <EditorFrame name="stock-doc" titles={`stockDoc.${kind.titles}`} doc={doc} saving={saving} onSubmit={submit} onCancel={onCancel}>
      <HeadFieldRow fields={fields} head={head} setHead={setHead} />
      {kind.transfer && <HeadFieldRow fields={freight} head={head} setHead={setHead} />}
      <LineGrid columns={columns} lines={lines} setLines={setLines} blank={() => lineOf(kind, null)} minLines={1} below={kind.preview && fromWarehouse} />
    </EditorFrame>
  );
}

// One document with its lines; a draft can be edited and posted here.
function StockDocDetail({ kind, id, onClose }: { kind: DocKind; id: number; onClose: () => void }) {
  const state = useDocument(`${kind.path}/${id}`, STOCK_DOC_CODES);
  const { doc } = state;
  const shown = kind.preview ? [...kind.qty, "variance"] : kind.qty;
  const columns: ReadColumn[] = [
    { label: "stockDoc.item", show: (l) => [l.itemCode, l.itemTxt].filter(Boolean).join(" - ") || String(l.itemId ?? "") },
    ...shown.map((k) => ({ label: `stockDoc.${k}`, show: (l: Row) => qtyText(l[k]) })),
    { label: "stockDoc.qtyBase", show: (l) => qtyText(l.qtyBase) },
    { label: "field.notes", show: (l) => String(l.notes ?? "") },
  ];
  const draft = !!doc && isDraft(doc);
  return (
    <DetailFrame
      prefix="stock-doc"
      state={state}
      title={t(`stockDoc.${kind.titles}.title`)}
      // Post a draft, or take a posted document back to draft.
      steps={{ texts: "stockDoc", draft, posted: !!doc && !draft, answer: "reread" }}
      closeLabel="stockDoc.close"
      onClose={onClose}
      editor={(doc, p) => <StockDocEditor kind={kind} doc={doc} {...p} />}
    >
      {doc && (
        <Facts
          facts={[
            ["stockDoc.docDate", formatDate(doc.docDate)],
            ...(kind.hasKind ? [["stockDoc.kind", kindText(doc)] as [string, unknown]] : []),
            ...warehouseKeys(kind).map((k) => [warehouseLabel[k], warehouseShown(doc, k)] as [string, unknown]),
            ...(kind.transfer ? [["stockDoc.freightAmount", qtyText(doc.freightAmount)] as [string, unknown]] : []),
            ["stockDoc.status", statusText(doc), "stock-doc-status"],
            ["field.notes", shownNotes(doc.notes)],
          ]}
        />
      )}
      <ReadLines testId="stock-doc-detail-lines" columns={columns} rows={linesOf(doc)} />
    </DetailFrame>
  );
}

function stockDocPage(kind: DocKind) {
  return documentListPage({
    testId: kind.testId,
    path: kind.path,
    columns: [
      { key: "documentNo", label: "stockDoc.documentNo", sort: "documentNo" },
      { key: "docDate", label: "stockDoc.docDate", sort: "docDate", show: (r) => formatDate(r.docDate) },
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
    codes: STOCK_DOC_CODES,
    New: (p) => <StockDocEditor kind={kind} doc={null} {...p} />,
    Detail: (p) => <StockDocDetail kind={kind} {...p} />,
    canDelete: isDraft,
  });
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
