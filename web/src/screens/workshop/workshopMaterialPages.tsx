import { useEffect, useState } from "react";
import type { Dispatch, SetStateAction } from "react";
import { WORKSHOP_CODES } from "../../i18n/workshopMessages";
import { t } from "../../i18n/translate";
import { statusWord } from "../../i18n/vocabulary";
import { ErrorLine, Failure, listPage, ListScreenConfig, Row, useReply } from "../ListScreen";
import type { EditorProps } from "../ListScreen";
import { RecordPicker, recordLabel } from "../recordPickers";
import { callReply } from "../sales/salesDeliveryPages";

// The material side of the workshop: parts a repair asks for, their Draft
// transfer and its post, the technicians' custody and its damages.
export const MATERIAL_REQUESTS = "/v1/maintenance-material-requests";
const shown = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const statusText = (v: unknown) => {
  const k = shown(v).trim();
  return ["Pending", "Approved", "Rejected", "Cancelled", "Draft", "Posted"].includes(k) ? t(`wsm.status.${k}`) : statusWord(k);
};

type Pick = { id: number; label: string } | null;
type LineDraft = { item: Pick; qty: string };

async function send(path: string, method: string, body: Row | null): Promise<{ body: Row } | { failure: Failure }> {
  return callReply(path, body === null ? { method } : { method, body: JSON.stringify(body) }, WORKSHOP_CODES);
}

// Items and quantities of a request being written.
// Each change is made on the lines as they stand when it lands: a pick and
// a quantity typed right after it both keep.
function LineEditor({ lines, setLines }: { lines: LineDraft[]; setLines: Dispatch<SetStateAction<LineDraft[]>> }) {
  return (
    <div data-testid="material-lines-editor">
      {lines.map((l, i) => (
        <div className="actions" key={i}>
          <label className="field">
            <span>{t("wsm.item")}</span>
            <RecordPicker path="/v1/items" label={recordLabel} name={`line-item-${i}`} testId={`line-item-${i}`} value={l.item} onChange={(p) => setLines((ls) => ls.map((x, j) => (j === i ? { ...x, item: p } : x)))} />
          </label>
          <label className="field">
            <span>{t("wsm.qty")}</span>
            <input
              name={`line-qty-${i}`}
              type="number"
              step="any"
              min="0"
              value={l.qty}
              onChange={(e) => {
                const qty = e.target.value;
                setLines((ls) => ls.map((x, j) => (j === i ? { ...x, qty } : x)));
              }}
            />
          </label>
        </div>
      ))}
      <button type="button" className="secondary" data-testid="line-add" onClick={() => setLines((ls) => [...ls, { item: null, qty: "1" }])}>
        {t("wsm.addLine")}
      </button>
    </div>
  );
}

const linesBody = (lines: LineDraft[]) => lines.filter((l) => l.item).map((l) => ({ itemId: l.item?.id ?? 0, qty: Number(l.qty || 0) }));

// A technician's request: a new one from the defaults of his open ticket,
// or his own pending one edited or cancelled.
function RequestDialog({ row, onDone, onCancel }: EditorProps) {
  const id = Number(row?.id ?? 0);
  const defaults = useReply(id > 0 ? null : "/v1/maintenance/material-request-create-defaults", 0, WORKSHOP_CODES);
  const read = useReply(id > 0 ? `${MATERIAL_REQUESTS}/${id}` : null, 0, WORKSHOP_CODES);
  const [lines, setLines] = useState<LineDraft[]>([{ item: null, qty: "1" }]);
  const [notes, setNotes] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const ls = read.body?.lines as Row[] | undefined;
    if (ls && ls.length > 0) setLines(ls.map((l) => ({ item: { id: Number(l.itemId), label: `${shown(l.itemCode)} ${shown(l.itemTxt)}`.trim() }, qty: shown(l.qty) })));
    const m = read.body?.materialRequest as Row | undefined;
    if (m) setNotes(shown(m.notes));
  }, [read.body]);
  const d = defaults.body;
  // A request opened again shows the warehouse its parts go to: its
  // technician's, which need not be the reader's.
  const held = read.body?.materialRequest as Row | undefined;
  const technician = Number(held?.technicianUserId ?? 0);
  const destination = useReply(id > 0 && technician > 0 ? `/v1/maintenance/technician-warehouse?technicianUserId=${technician}&maintenanceRequestId=${Number(held?.maintenanceRequestId ?? 0)}` : null, 0, WORKSHOP_CODES);
  async function save() {
    setBusy(true);
    setFailure(null);
    const body: Row = id > 0 ? { notes, lines: linesBody(lines) } : { maintenanceRequestId: Number(d?.maintenanceRequestId ?? 0), maintenanceTicketId: Number(d?.maintenanceTicketId ?? 0), notes, lines: linesBody(lines) };
    const r = await send(id > 0 ? `${MATERIAL_REQUESTS}/${id}` : MATERIAL_REQUESTS, id > 0 ? "PUT" : "POST", body);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    onDone();
  }
  async function cancelRequest() {
    setBusy(true);
    const r = await send(`${MATERIAL_REQUESTS}/${id}/cancel`, "POST", {});
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    onDone();
  }
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor">
      <div className="card dialog wide" data-testid="material-request-panel">
        <h2>
          {t("wsm.request")} {id > 0 ? `#${id}` : shown(d?.requestReceiptNo)}
        </h2>
        <ErrorLine failure={defaults.failure ?? read.failure} />
        {id === 0 && d && (
          <p data-testid="material-request-defaults">
            {t("wsm.warehouse")}: {shown(d.warehouseTxt)} — {t("wsm.supplyWarehouse")}: {shown(d.supplyWarehouseTxt)}
          </p>
        )}
        {id > 0 && destination.body && (
          <p data-testid="material-request-warehouse">
            {t("wsm.warehouse")}: {shown(destination.body.warehouseTxt)}
          </p>
        )}
        <LineEditor lines={lines} setLines={setLines} />
        <label className="field">
          <span>{t("wsm.notes")}</span>
          <input name="notes" value={notes} onChange={(e) => setNotes(e.target.value)} />
        </label>
        <div className="actions">
          <button type="button" data-testid="material-request-save" disabled={busy || (id === 0 && !d)} onClick={() => void save()}>
            {t("wsm.save")}
          </button>
          {id > 0 && (
            <button type="button" className="danger" data-testid="material-request-cancel" disabled={busy} onClick={() => void cancelRequest()}>
              {t("wsm.cancelRequest")}
            </button>
          )}
          <button type="button" className="secondary" data-testid="editor-close" data-dialog-close onClick={onCancel}>
            {t("list.close")}
          </button>
        </div>
        <ErrorLine failure={failure} />
      </div>
    </div>
  );
}

const requestColumns: ListScreenConfig["columns"] = [
  { key: "id", label: "wsm.number", sort: "id" },
  { key: "requestReceiptNo", label: "wsm.receiptNo", sort: "receiptNo" },
  { key: "technicianTxt", label: "wsm.technician", sort: "technician" },
  { key: "warehouseTxt", label: "wsm.warehouse", sort: "warehouse" },
  { key: "status", label: "wsm.statusLabel", sort: "status", show: (r) => statusText(r.status) },
  { key: "stockTransferDocumentNo", label: "wsm.transferNo" },
  { key: "stockTransferStatus", label: "wsm.transferStatus", show: (r) => statusText(r.stockTransferStatus) },
];

export const MaintenanceMaterialRequestsPage = listPage({
  testId: "maintenance-material-requests",
  path: MATERIAL_REQUESTS,
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: requestColumns,
  fields: [],
  canDelete: () => false,
  editor: RequestDialog,
  codes: WORKSHOP_CODES,
});

// The approver's view of a waiting request: the preview, then its Draft
// transfer or its rejection.
function ApprovalDialog({ row, onDone, onCancel }: EditorProps) {
  const id = Number(row?.id ?? 0);
  const [tick, setTick] = useState(0);
  const preview = useReply(`${MATERIAL_REQUESTS}/${id}/stock-transfer-preview`, tick, WORKSHOP_CODES);
  const p = preview.body;
  const [reason, setReason] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [made, setMade] = useState("");
  const [busy, setBusy] = useState(false);
  async function run(path: string, body: Row) {
    setBusy(true);
    setFailure(null);
    const r = await send(`${MATERIAL_REQUESTS}/${id}/${path}`, "POST", body);
    setBusy(false);
    if ("failure" in r) {
      setFailure(r.failure);
      return null;
    }
    setTick((n) => n + 1);
    return r.body;
  }
  const warnings = (p?.stockWarnings as Row[] | undefined) ?? [];
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor">
      <div className="card dialog wide" data-testid="material-approval-panel">
        <h2>
          {t("wsm.request")} #{id}
        </h2>
        <ErrorLine failure={preview.failure} />
        {p && (
          <>
            <p>
              {t("wsm.supplyWarehouse")}: <span data-testid="preview-from">{shown(p.fromWarehouseTxt)}</span> — {t("wsm.warehouse")}: <span data-testid="preview-to">{shown(p.toWarehouseTxt)}</span>
            </p>
            <p data-testid="preview-can-create" data-can-create={String(p.canCreate)}>
              {p.canCreate ? t("wsm.canCreate") : t(WORKSHOP_CODES[shown(p.blockReason)] ?? shown(p.blockReason))}
            </p>
            <table className="list-table">
              <tbody>
                {((p.ticketAggregatedLines as Row[] | undefined) ?? []).map((l) => (
                  <tr key={`${l.itemId}-${l.unitId}`}>
                    <td>{shown(l.itemCode)}</td>
                    <td>{shown(l.itemTxt)}</td>
                    <td>{shown(l.unitTxt)}</td>
                    <td>{shown(l.qty)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            {warnings.map((w) => (
              <p key={String(w.itemId)} className="warning" data-testid="preview-warning">
                {shown(w.itemCode)}: {t(WORKSHOP_CODES.insufficientStock)}
              </p>
            ))}
          </>
        )}
        <div className="actions">
          <button type="button" data-testid="material-transfer-create" disabled={busy || !p?.canCreate} onClick={() => void run("stock-transfers", {}).then((b) => b && setMade(shown(b.documentNo)))}>
            {t("wsm.createTransfer")}
          </button>
          <label className="field">
            <span>{t("wsm.rejectReason")}</span>
            <input name="rejectReason" maxLength={222} value={reason} onChange={(e) => setReason(e.target.value)} />
          </label>
          <button type="button" className="danger" data-testid="material-reject" disabled={busy} onClick={() => void run("reject", { reason }).then((b) => b && onDone())}>
            {t("wsm.reject")}
          </button>
          <button type="button" className="secondary" data-testid="editor-close" data-dialog-close onClick={() => (tick > 0 ? onDone() : onCancel())}>
            {t("list.close")}
          </button>
        </div>
        {made && <p data-testid="material-transfer-made">{made}</p>}
        <ErrorLine failure={failure} />
      </div>
    </div>
  );
}

export const MaintenanceMaterialApprovalPage = listPage({
  testId: "maintenance-material-approval",
  path: MATERIAL_REQUESTS,
  query: { status: "Pending" },
  defaultSort: "id",
  defaultSortDir: "asc",
  columns: requestColumns,
  fields: [],
  canCreate: false,
  canDelete: () => false,
  editor: ApprovalDialog,
  codes: WORKSHOP_CODES,
});

// The storekeeper posts a request's Draft transfer: the parts move to the
// technician's custody.
function PostDialog({ row, onDone, onCancel }: EditorProps) {
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  async function post() {
    setBusy(true);
    const r = await send(`/v1/stock-transfers/${Number(row?.stockTransferId ?? 0)}/post`, "POST", {});
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    onDone();
  }
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor">
      <div className="card dialog" data-testid="transfer-post-panel">
        <h2>
          {shown(row?.stockTransferDocumentNo)} — {shown(row?.requestReceiptNo)}
        </h2>
        <p>
          {shown(row?.supplyWarehouseTxt)} → {shown(row?.toWarehouseTxt)} ({shown(row?.technicianTxt)})
        </p>
        <div className="actions">
          <button type="button" data-testid="transfer-post" disabled={busy} onClick={() => void post()}>
            {t("wsm.post")}
          </button>
          <button type="button" className="secondary" data-testid="editor-close" data-dialog-close onClick={onCancel}>
            {t("list.close")}
          </button>
        </div>
        <ErrorLine failure={failure} />
      </div>
    </div>
  );
}

export const WarehouseTransferRequestsPage = listPage({
  testId: "warehouse-transfer-requests",
  path: MATERIAL_REQUESTS,
  query: { linkedTransferStatus: "draft" },
  defaultSort: "id",
  defaultSortDir: "asc",
  columns: requestColumns,
  fields: [],
  canCreate: false,
  canDelete: () => false,
  editor: PostDialog,
  codes: WORKSHOP_CODES,
});

export const MaintenanceTechnicianStockListPage = listPage({
  testId: "maintenance-technician-stock",
  path: "/v1/maintenance/technician-stock",
  defaultSort: "id",
  defaultSortDir: "asc",
  columns: [
    { key: "technicianTxt", label: "wsm.technician", sort: "technician" },
    { key: "itemCode", label: "wsm.itemCode", sort: "code" },
    { key: "itemTxt", label: "wsm.item", sort: "item" },
    { key: "qty", label: "wsm.qty", sort: "qty" },
  ],
  fields: [],
  canCreate: false,
  canDelete: () => false,
  // No editor: a row opened here closes again at once.
  editor: function ClosesAtOnce({ onCancel }: EditorProps) {
    useEffect(onCancel, [onCancel]);
    return null;
  },
  codes: WORKSHOP_CODES,
});

// A damage of the technician's custody recorded, or a recorded one reversed.
function DamageDialog({ row, onDone, onCancel }: EditorProps) {
  const id = Number(row?.id ?? 0);
  const [item, setItem] = useState<Pick>(null);
  const [qty, setQty] = useState("1");
  const [notes, setNotes] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  async function run(path: string, body: Row) {
    setBusy(true);
    setFailure(null);
    const r = await send(path, "POST", body);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    onDone();
  }
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor">
      <div className="card dialog" data-testid="damage-panel">
        {id > 0 ? (
          <>
            <h2>
              {shown(row?.itemCode)} {shown(row?.itemTxt)} — {shown(row?.qty)}
            </h2>
            <button type="button" className="danger" data-testid="damage-reverse" disabled={busy} onClick={() => void run(`/v1/maintenance/damages/${id}/reverse`, {})}>
              {t("wsm.reverse")}
            </button>
          </>
        ) : (
          <>
            <label className="field">
              <span>{t("wsm.item")}</span>
              <RecordPicker path="/v1/items" label={recordLabel} name="damage-item" testId="damage-item" value={item} onChange={setItem} />
            </label>
            <label className="field">
              <span>{t("wsm.qty")}</span>
              <input name="damage-qty" type="number" step="any" min="0" value={qty} onChange={(e) => setQty(e.target.value)} />
            </label>
            <label className="field">
              <span>{t("wsm.notes")}</span>
              <input name="damage-notes" value={notes} onChange={(e) => setNotes(e.target.value)} />
            </label>
            <button type="button" data-testid="damage-save" disabled={busy} onClick={() => void run("/v1/maintenance/damages", { itemId: item?.id ?? 0, qty: Number(qty || 0), notes })}>
              {t("wsm.save")}
            </button>
          </>
        )}
        <button type="button" className="secondary" data-testid="editor-close" data-dialog-close onClick={onCancel}>
          {t("list.close")}
        </button>
        <ErrorLine failure={failure} />
      </div>
    </div>
  );
}

export const MaintenanceDamagesListPage = listPage({
  testId: "maintenance-damages",
  path: "/v1/maintenance/damages",
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: [
    { key: "technicianTxt", label: "wsm.technician", sort: "technician" },
    { key: "itemCode", label: "wsm.itemCode", sort: "code" },
    { key: "itemTxt", label: "wsm.item", sort: "item" },
    { key: "qty", label: "wsm.qty", sort: "qty" },
    { key: "recordedAt", label: "wsm.recordedAt", sort: "recorded", show: (r) => shown(r.recordedAt).slice(0, 16).replace("T", " ") },
  ],
  fields: [],
  canDelete: () => false,
  editor: DamageDialog,
  codes: WORKSHOP_CODES,
});

// The ticket's material lines from custody: listed, one added or removed,
// and where the branch still holds an item.
export function TicketMaterialLines({ id, tick, onChange }: { id: number; tick: number; onChange: () => void }) {
  const path = `/v1/maintenance-tickets/${id}`;
  const lines = useReply(`${path}/material-lines`, tick, WORKSHOP_CODES);
  const rows = (lines.body?.items as Row[] | undefined) ?? [];
  const [item, setItem] = useState<Pick>(null);
  const [qty, setQty] = useState("1");
  const [failure, setFailure] = useState<Failure | null>(null);
  const supply = useReply(item ? `${path}/supply-availability?itemId=${item.id}` : null, tick, WORKSHOP_CODES);
  async function run(p: string, method: string, body: Row | null) {
    setFailure(null);
    const r = await send(`${path}/${p}`, method, body);
    if ("failure" in r) return setFailure(r.failure);
    onChange();
  }
  return (
    <section data-testid="ticket-material-lines">
      <h3>{t("wsm.materials")}</h3>
      <ErrorLine failure={lines.failure} />
      <table className="list-table">
        <tbody>
          {rows.map((r) => (
            <tr key={String(r.id)} data-testid="ticket-material-line">
              <td>{shown(r.itemCode)}</td>
              <td>{shown(r.itemTxt)}</td>
              <td>{shown(r.qty)}</td>
              <td>{shown(r.unitTxt)}</td>
              <td>{shown(r.notes)}</td>
              <td>
                <button type="button" className="secondary" data-testid={`material-delete-${r.id}`} onClick={() => void run(`material-lines/${r.id}`, "DELETE", null)}>
                  {t("wsm.remove")}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="actions">
        <label className="field">
          <span>{t("wsm.item")}</span>
          <RecordPicker path="/v1/items" label={recordLabel} name="material-item" testId="material-item" value={item} onChange={setItem} />
        </label>
        <label className="field">
          <span>{t("wsm.qty")}</span>
          <input name="material-qty" type="number" step="any" min="0" value={qty} onChange={(e) => setQty(e.target.value)} />
        </label>
        <button type="button" data-testid="material-add" disabled={!item} onClick={() => void run("material-lines", "POST", { itemId: item?.id ?? 0, qty: Number(qty || 0) })}>
          {t("wsm.addLine")}
        </button>
      </div>
      {item && <p data-testid="material-supply">{((supply.body?.items as Row[] | undefined) ?? []).map((w) => `${shown(w.warehouseTxt)}: ${shown(w.qty)}`).join(" · ")}</p>}
      <ErrorLine failure={failure} />
    </section>
  );
}
