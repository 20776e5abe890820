import { useEffect, useState } from "react";
import { formatDate } from "../../i18n/format";
import type { FieldControlProps } from "../ListScreen";
import { WORKSHOP_CODES } from "../../i18n/workshopMessages";
import { t } from "../../i18n/translate";
import { CHARGE_KINDS, chargeKindText, statusWord, warrantySourceText } from "../../i18n/vocabulary";
import { ErrorLine, Failure, listPage, ListScreenConfig, Row, useReply } from "../ListScreen";
import { readListReply } from "../listQuery";
import { pickers, recordPicker } from "../recordPickers";
import { callReply } from "../sales/salesDeliveryPages";
import { documentsTab } from "../partyChildTabs";
import type { EditorProps } from "../ListScreen";
import { TicketMaterialLines } from "./workshopMaterialPages";
import { PrintDocumentButton } from "../../printing/documentPrint";
import { useSuggestedNumber } from "../suggestedNumber";
import { SerialField } from "./serialField";

// The customers' devices: each registered once under its owner, with its
// warranty; the repair requests point at it.
export const DEVICES = "/v1/customer-devices";

const WARRANTY_KINDS = ["None", "AgentWarranty", "ShopWarranty"];
const warrantyText = (v: unknown) => {
  const k = String(v ?? "");
  return WARRANTY_KINDS.includes(k) ? t(`ws.warranty.${k}`) : warrantySourceText(k);
};
const day = (v: unknown) => formatDate(String(v ?? "").slice(0, 10));

const customerPicker = recordPicker({ path: "/v1/accounts", query: { type: "2", sortBy: "txt", sortDir: "asc" }, shownKey: "customerTxt" });
const agentPicker = recordPicker({ path: "/v1/accounts", query: { sortBy: "txt", sortDir: "asc" }, shownKey: "agentPartyAccountTxt" });
const typePicker = recordPicker({ path: "/v1/device-types", shownKey: "typeTxt" });
const modelPicker = recordPicker({ path: "/v1/device-models", shownKey: "modelTxt" });

// The sale a shop warranty comes from, by its number.
const salesInvoicePicker = recordPicker({ path: "/v1/sales-invoices", label: (r) => String(r.documentNo ?? r.id ?? "") });

const devices: ListScreenConfig = {
  testId: "customer-devices",
  path: DEVICES,
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: [
    { key: "serial", label: "ws.serial", sort: "serial" },
    { key: "customerTxt", label: "ws.customer", sort: "customer" },
    { key: "typeTxt", label: "ws.type", sort: "type" },
    { key: "companyTxt", label: "ws.company", sort: "company" },
    { key: "model", label: "ws.model", sort: "model" },
    { key: "warrantyKind", label: "ws.warrantyKind", sort: "warrantyKind", show: (r) => warrantyText(r.warrantyKind) },
    { key: "warrantyEndsAt", label: "ws.warrantyEndsAt", sort: "warrantyEnd", show: (r) => day(r.warrantyEndsAt) },
  ],
  fields: [
    { key: "customerId", label: "ws.customer", kind: "id", control: customerPicker },
    { key: "serial", label: "ws.serial", control: SerialField },
    { key: "typeTxtId", label: "ws.type", kind: "id", control: typePicker },
    { key: "modelTxtId", label: "ws.deviceModel", kind: "id", control: modelPicker },
    { key: "companyId", label: "ws.company", kind: "id", control: pickers.itemCompany },
    { key: "model", label: "ws.model" },
    {
      key: "warrantyKind",
      label: "ws.warrantyKind",
      kind: "select",
      options: WARRANTY_KINDS.map((k) => ({ value: k, label: `ws.warranty.${k}` })),
    },
    { key: "agentWarrantyStartsAt", label: "ws.agentWarrantyStartsAt" },
    { key: "agentWarrantyEndsAt", label: "ws.agentWarrantyEndsAt" },
    { key: "agentWarrantySource", label: "ws.agentWarrantySource" },
    { key: "shopWarrantyStartsAt", label: "ws.shopWarrantyStartsAt" },
    { key: "shopWarrantyEndsAt", label: "ws.shopWarrantyEndsAt" },
    { key: "shopWarrantySource", label: "ws.shopWarrantySource" },
    { key: "shopWarrantySalesInvoiceId", label: "ws.shopWarrantySalesInvoiceId", kind: "id", control: salesInvoicePicker },
    { key: "agentPartyAccountId", label: "ws.agentParty", kind: "id", control: agentPicker },
  ],
  blank: { warrantyKind: "None" },
  codes: WORKSHOP_CODES,
};

export const CustomerDevicesPage = listPage(devices);

// The repair requests of the session's branch: intake with its deposit, and
// the correction of a request still at the counter.
export const REQUESTS = "/v1/maintenance-requests";

const devicePicker = recordPicker({ path: DEVICES, shownKey: "customerDeviceLabel", label: (r) => String(r.serial ?? r.id ?? "") });
const methodPicker = recordPicker({ path: "/v1/payment-methods", shownKey: "paymentMethodTxt" });
const MethodPick = methodPicker;
const DevicePick = devicePicker;

// The device of a new request, and the warning that an earlier repair's
// guarantee still covers it.
function DeviceField(props: FieldControlProps) {
  const device = props.row ? "" : props.value;
  const { body } = useReply(device === "" ? null : `${REQUESTS}/repair-guarantee-hint?customerDeviceId=${device}`, 0, WORKSHOP_CODES);
  const hint = device !== "" ? (body?.hint as Row | undefined) : undefined;
  return (
    <>
      <DevicePick {...props} />
      {hint && (
        <span className="message warning" data-testid="request-guarantee-hint">
          {`${t("ws.priorGuaranteeActive")} ${day(hint.endsAt)}`}
        </span>
      )}
    </>
  );
}

// The accessories left with the device, as ids joined by commas; a saved
// request starts from the ones it holds.
// The receipt number the intake will take, as far as the branch's next one
// goes: the server numbers the request when it is saved.
function NextReceiptNo({ name }: FieldControlProps) {
  const next = useSuggestedNumber(`${REQUESTS}/suggest-receipt-no`, "receiptNo");
  return (
    <output name={name} data-testid="ws-next-receipt-no">
      {next}
    </output>
  );
}

function AccessoriesField({ value, onChange, row }: FieldControlProps) {
  const masters = useReply("/v1/device-accessories?sortBy=txt&sortDir=asc&all=1", 0, WORKSHOP_CODES);
  const held = useReply(row ? `${REQUESTS}/${Number(row.id)}` : null, 0, WORKSHOP_CODES);
  useEffect(() => {
    const ids = held.body?.accessoryTxtIds;
    if (Array.isArray(ids) && value === "") onChange(ids.join(","));
    // Only the read's arrival fills the field.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [held.body]);
  const chosen = new Set(accessoryIDs(value));
  const toggle = (id: number) => {
    const next = new Set(chosen);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    onChange([...next].join(","));
  };
  const items = masters.body ? readListReply<Row>(masters.body).items : [];
  return (
    <span className="choice-list" data-testid="request-accessories">
      {items.map((a) => (
        <label key={String(a.id)}>
          <input type="checkbox" name={`accessory-${String(a.id)}`} checked={chosen.has(Number(a.id))} onChange={() => toggle(Number(a.id))} />
          <span>{shownText(a.txt)}</span>
        </label>
      ))}
    </span>
  );
}
const accessoryIDs = (v: unknown) =>
  String(v ?? "")
    .split(",")
    .map((x) => Math.trunc(Number(x)))
    .filter((n) => n > 0);

const REQUEST_STATUSES = ["Received", "InRepair", "Dispatched", "Cancelled", "Submitted", "Approved", "Evaluated", "Delivered", "ReturnedUnrepaired"];
const statusText = (v: unknown) => {
  const k = String(v ?? "").trim();
  return REQUEST_STATUSES.includes(k) ? t(`ws.status.${k}`) : statusWord(k);
};
const shownText = (v: unknown) => (v === null || v === undefined ? "" : String(v));

// One request as the server reads it (the deposit's invoice, the confirmed
// estimate, what was refunded), its actions, and the device's other requests.
function RequestPanel({ row }: { row: Row }) {
  const id = Number(row.id);
  const [tick, setTick] = useState(0);
  const read = useReply(`${REQUESTS}/${id}`, tick, WORKSHOP_CODES);
  const req = (read.body?.maintenanceRequest as Row | undefined) ?? null;
  const accessories = (read.body?.accessories as Row[] | undefined) ?? [];
  const [failure, setFailure] = useState<Failure | null>(null);
  const [done, setDone] = useState("");
  const [busy, setBusy] = useState(false);
  const [refundAmount, setRefundAmount] = useState("");
  const [refundMethod, setRefundMethod] = useState("");
  const [reason, setReason] = useState("");

  async function run(path: string, body: Row, doneText: (reply: Row) => string) {
    setBusy(true);
    setFailure(null);
    setDone("");
    const r = await callReply(`${REQUESTS}/${id}/${path}`, { method: "POST", body: JSON.stringify(body) }, WORKSHOP_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setDone(doneText(r.body));
    setTick((n) => n + 1);
  }
  const refund = () => {
    const body: Row = { paymentMethodId: refundMethod === "" ? 0 : Number(refundMethod) };
    if (refundAmount.trim() !== "") body.amount = Number(refundAmount);
    void run("deposit/refund", body, (b) => `${t("ws.done.refund")} ${shownText(b.paymentVoucherDocumentNo)}`);
  };

  const facts: [string, string, string][] = req
    ? [
        ["receiptNo", "ws.receiptNo", shownText(req.receiptNo)],
        ["status", "ws.status", statusText(req.status)],
        ["customerTxt", "ws.customer", shownText(req.customerTxt)],
        ["customerDeviceLabel", "ws.device", shownText(req.customerDeviceLabel)],
        ["receivedAt", "ws.receivedAt", day(req.receivedAt)],
        ["problemDescription", "ws.problem", shownText(req.problemDescription)],
        ["accessories", "ws.accessories", accessories.map((a) => shownText(a.txt)).join("، ")],
        ["technicianTxt", "ws.technician", shownText(req.technicianTxt)],
        ["estimatedCost", "ws.estimatedCost", shownText(req.estimatedCost)],
        ["quoteConfirmedAt", "ws.quoteConfirmedAt", day(req.quoteConfirmedAt)],
        ["depositAmount", "ws.depositAmount", shownText(req.depositAmount)],
        ["paymentMethodTxt", "ws.paymentMethodOf", shownText(req.paymentMethodTxt)],
        ["depositSalesInvoiceDocumentNo", "ws.depositInvoice", shownText(req.depositSalesInvoiceDocumentNo)],
        ["depositAppliedAmount", "ws.depositApplied", shownText(req.depositAppliedAmount)],
        ["depositRefundedAmount", "ws.depositRefunded", shownText(req.depositRefundedAmount)],
        ["lastDepositRefundPaymentVoucherDocumentNo", "ws.lastRefundVoucher", shownText(req.lastDepositRefundPaymentVoucherDocumentNo)],
        ["cancelReason", "ws.cancelReason", shownText(req.cancelReason)],
        ["cancelledAt", "ws.cancelledAt", day(req.cancelledAt)],
      ]
    : [];
  return (
    <div data-testid="request-panel">
      <ErrorLine failure={read.failure} />
      <dl className="record-facts" data-testid="request-read">
        {facts.map(([key, label, text]) => (
          <div key={key} className="field">
            <dt>{t(label)}</dt>
            <dd data-testid={`request-${key}`}>{text}</dd>
          </div>
        ))}
      </dl>
      {/* A cancelled request is closed: nothing left to confirm, refund or cancel. */}
      {req &&
        String(req.status ?? "")
          .trim()
          .toLowerCase() !== "cancelled" && (
          <>
            <div className="actions" data-testid="request-actions">
              <button type="button" data-testid="request-confirm-quote" disabled={busy} onClick={() => void run("quote/confirm", {}, () => t("ws.done.quote"))}>
                {t("ws.confirmQuote")}
              </button>
            </div>
            <div className="actions">
              <label className="field">
                <span>{t("ws.refundAmount")}</span>
                <input name="refundAmount" type="number" step="any" min="0" placeholder={t("ws.refundAmountHint")} value={refundAmount} onChange={(e) => setRefundAmount(e.target.value)} />
              </label>
              <label className="field">
                <span>{t("ws.refundMethod")}</span>
                <MethodPick name="refundMethodId" value={refundMethod} onChange={setRefundMethod} row={null} />
              </label>
              <button type="button" data-testid="request-refund" disabled={busy} onClick={refund}>
                {t("ws.refundDeposit")}
              </button>
            </div>
            <div className="actions">
              <label className="field">
                <span>{t("ws.cancelReason")}</span>
                <input name="cancelReason" maxLength={222} value={reason} onChange={(e) => setReason(e.target.value)} />
              </label>
              <button type="button" className="danger" data-testid="request-cancel" disabled={busy} onClick={() => void run("cancel", { cancelReason: reason }, () => t("ws.done.cancel"))}>
                {t("ws.cancelRequest")}
              </button>
            </div>
          </>
        )}
      {done && <p data-testid="request-done">{done}</p>}
      <ErrorLine failure={failure} />
      {req && Number(req.customerDeviceId) > 0 && <DeviceHistory deviceId={Number(req.customerDeviceId)} tick={tick} />}
    </div>
  );
}

// The intake receipt as the customer takes it home.
function ReceiptPrint({ row }: { row: Row }) {
  const { body, failure } = useReply(`${REQUESTS}/${Number(row.id)}/receipt-print`, 0, WORKSHOP_CODES);
  const rc = (body?.receipt as Row | undefined) ?? null;
  const keys: [string, string][] = [
    ["receiptNo", "ws.receiptNo"],
    ["branchName", "field.branch"],
    ["customerName", "ws.customer"],
    ["customerPhone", "field.phone"],
    ["deviceSerial", "ws.serial"],
    ["deviceBrand", "ws.company"],
    ["deviceModel", "ws.model"],
    ["problemDescription", "ws.problem"],
    ["estimatedCost", "ws.estimatedCost"],
    ["depositAmount", "ws.depositAmount"],
  ];
  return (
    <section data-testid="receipt-print">
      <ErrorLine failure={failure} />
      {rc && <PrintDocumentButton title={`${t("ws.receiptNo")} ${shownText(rc.receiptNo)}`} paperSize="A5" within="section" />}
      {rc && (
        <dl className="record-facts">
          {keys.map(([k, label]) => (
            <div key={k} className="field">
              <dt>{t(label)}</dt>
              <dd data-testid={`receipt-${k}`}>{shownText(rc[k])}</dd>
            </div>
          ))}
          <div className="field">
            <dt>{t("ws.accessories")}</dt>
            <dd data-testid="receipt-accessories">{Array.isArray(rc.accessories) ? (rc.accessories as string[]).join("، ") : ""}</dd>
          </div>
        </dl>
      )}
    </section>
  );
}

// The device's requests, newest first.
function DeviceHistory({ deviceId, tick }: { deviceId: number; tick: number }) {
  const { body, failure } = useReply(`${REQUESTS}/history?customerDeviceId=${deviceId}&sortBy=receivedAt&sortDir=desc`, tick, WORKSHOP_CODES);
  const rows = body ? readListReply<Row>(body).items : [];
  return (
    <section data-testid="request-history">
      <h3>{t("ws.history")}</h3>
      <ErrorLine failure={failure} />
      <table className="list-table">
        <thead>
          <tr>
            <th>{t("ws.receiptNo")}</th>
            <th>{t("ws.status")}</th>
            <th>{t("ws.receivedAt")}</th>
            <th>{t("ws.depositAmount")}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={String(r.id)}>
              <td>{shownText(r.receiptNo)}</td>
              <td>{statusText(r.status)}</td>
              <td>{day(r.receivedAt)}</td>
              <td>{shownText(r.depositAmount)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

const requests: ListScreenConfig = {
  testId: "maintenance-requests",
  path: REQUESTS,
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: [
    { key: "receiptNo", label: "ws.receiptNo", sort: "receiptNo" },
    { key: "customerTxt", label: "ws.customer", sort: "customer" },
    { key: "customerDeviceLabel", label: "ws.device" },
    { key: "status", label: "ws.status", sort: "status", show: (r) => statusText(r.status) },
    { key: "receivedAt", label: "ws.receivedAt", sort: "receivedAt", show: (r) => day(r.receivedAt) },
    { key: "depositAmount", label: "ws.depositAmount", sort: "depositAmount" },
  ],
  fields: [
    { key: "nextReceiptNo", label: "ws.receiptNo", control: NextReceiptNo, newOnly: true },
    { key: "customerId", label: "ws.customer", kind: "id", control: customerPicker },
    { key: "customerDeviceId", label: "ws.device", kind: "id", control: DeviceField },
    { key: "problemDescription", label: "ws.problem" },
    { key: "accessoryTxtIds", label: "ws.accessories", control: AccessoriesField },
    { key: "estimatedCost", label: "ws.estimatedCost", kind: "number" },
    { key: "depositAmount", label: "ws.depositAmount", kind: "number", newOnly: true },
    { key: "paymentMethodId", label: "ws.paymentMethod", kind: "id", control: methodPicker, newOnly: true },
    { key: "additionalNotes", label: "ws.notes" },
  ],
  canDelete: () => false,
  tabs: [
    { key: "request", label: "ws.request", render: RequestPanel },
    { key: "documents", label: "ws.documents", render: documentsTab("request-documents", (r) => `${REQUESTS}/${r.id}/documents`, WORKSHOP_CODES) },
    { key: "receipt", label: "ws.receiptPrint", render: ReceiptPrint },
  ],
  // The list's rows leave most of a request out; an edit replaces it whole.
  readRow: (r) => ({ path: `${REQUESTS}/${Number(r.id)}`, member: "maintenanceRequest" }),
  // The accessories go as their ids; none sent would drop the saved ones.
  finishBody: ({ nextReceiptNo: _shown, ...body }) => ({ ...body, accessoryTxtIds: accessoryIDs(body.accessoryTxtIds) }),
  codes: WORKSHOP_CODES,
};

export const MaintenanceRequestsPage = listPage(requests);

// Dispatch: the received requests of the branch, each given to an eligible
// technician as its work ticket.
function DispatchDialog({ row, onDone, onCancel }: EditorProps) {
  const id = Number(row?.id);
  const techs = useReply(`/v1/maintenance/technicians?purpose=dispatch&maintenanceRequestId=${id}`, 0, WORKSHOP_CODES);
  const options = (techs.body?.items as Row[] | undefined) ?? [];
  const [tech, setTech] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  async function send() {
    setBusy(true);
    setFailure(null);
    const r = await callReply(`${REQUESTS}/${id}/dispatch`, { method: "POST", body: JSON.stringify({ technicianUserId: tech === "" ? 0 : Number(tech) }) }, WORKSHOP_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    onDone();
  }
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor">
      <div className="card dialog">
        <h2>
          {t("ws.dispatch")} {shownText(row?.receiptNo)}
        </h2>
        <ErrorLine failure={techs.failure} />
        <label className="field">
          <span>{t("ws.technician")}</span>
          <select name="technicianUserId" data-testid="dispatch-technician" value={tech} onChange={(e) => setTech(e.target.value)}>
            <option value="">{t("ws.chooseTechnician")}</option>
            {options.map((o) => (
              <option key={String(o.id)} value={String(o.id)}>
                {shownText(o.txt)}
              </option>
            ))}
          </select>
        </label>
        <ErrorLine failure={failure} />
        <div className="actions">
          <button type="button" data-testid="dispatch-send" disabled={busy} onClick={() => void send()}>
            {t("ws.dispatch")}
          </button>
          <button type="button" className="secondary" data-testid="editor-close" data-dialog-close onClick={onCancel}>
            {t("list.close")}
          </button>
        </div>
      </div>
    </div>
  );
}

// The branch's requests at one stage of the road, each opened in the
// stage's own dialog.
function stageList(testId: string, status: string, editor: ListScreenConfig["editor"], last: ListScreenConfig["columns"]): ListScreenConfig {
  return {
    testId,
    path: REQUESTS,
    query: { status },
    defaultSort: "id",
    defaultSortDir: "asc",
    columns: [{ key: "receiptNo", label: "ws.receiptNo", sort: "receiptNo" }, { key: "customerTxt", label: "ws.customer", sort: "customer" }, { key: "customerDeviceLabel", label: "ws.device" }, ...last],
    fields: [],
    canCreate: false,
    canDelete: () => false,
    editor,
    codes: WORKSHOP_CODES,
  };
}

export const MaintenanceDispatchPage = listPage(stageList("maintenance-dispatch", "Received", DispatchDialog, [{ key: "receivedAt", label: "ws.receivedAt", sort: "receivedAt", show: (r) => day(r.receivedAt) }]));

export const TICKETS = "/v1/maintenance-tickets";
const TICKET_STATUSES = ["Assigned", "InWork", "Submitted", "ReturnedUnrepaired"];
const ticketStatusText = (v: unknown) => {
  const k = String(v ?? "").trim();
  return TICKET_STATUSES.includes(k) ? t(`ws.status.${k}`) : statusWord(k);
};
const WORK_KEYS = ["workNotes", "diagnosedFault", "actionsTaken", "testResult", "testNotes", "warrantySource", "warrantyScope", "warrantyReason"];
const TEST_RESULTS = ["", "Passed", "Failed", "NotApplicable"];
// A ticket's decision; "Agent" and "Shop" are a device record's words.
const WARRANTY_SOURCE_WORDS = ["", "None", "AgentWarranty", "ShopWarranty", "RepairGuarantee", "Goodwill"];
const CHARGE_KIND_WORDS = Object.keys(CHARGE_KINDS);
const BLANK_CHARGE = { kind: "Labor", txt: "", qty: "1", unitPrice: "0", discountAmount: "0" };
// On a ticket a refusal of the actor or the price right is about the ticket.
const TICKET_CODES = { ...WORKSHOP_CODES, forbiddenOperation: "ws.ticketForbidden" };
const TicketDocuments = documentsTab("ticket-documents", (r) => `${TICKETS}/${r.id}/documents`, WORKSHOP_CODES);

// The ticket's charge lines with their totals, a line added or removed, and
// the suggested repair amount.
function ChargeLines({ id, tick, onChange, run }: { id: number; tick: number; onChange: () => void; run: (path: string, method: string, body: Row | null, done: string) => Promise<boolean> }) {
  const lines = useReply(`${TICKETS}/${id}/charge-lines`, tick, WORKSHOP_CODES);
  const suggest = useReply(`${TICKETS}/${id}/suggest-repair-amount`, tick, WORKSHOP_CODES);
  const rows = (lines.body?.items as Row[] | undefined) ?? [];
  const [line, setLine] = useState<Record<string, string>>(BLANK_CHARGE);
  const set = (k: string) => (e: { target: { value: string } }) => setLine((l) => ({ ...l, [k]: e.target.value }));
  async function add() {
    const body = { kind: line.kind, txt: line.txt, qty: Number(line.qty || 0), unitPrice: Number(line.unitPrice || 0), discountAmount: Number(line.discountAmount || 0) };
    if (await run("charge-lines", "POST", body, "ws.done.saved")) {
      setLine(BLANK_CHARGE);
      onChange();
    }
  }
  return (
    <section data-testid="ticket-charges">
      <h3>{t("ws.charges")}</h3>
      <ErrorLine failure={lines.failure} />
      <table className="list-table">
        <thead>
          <tr>
            <th>{t("ws.chargeKind")}</th>
            <th>{t("ws.chargeTxt")}</th>
            <th>{t("ws.qty")}</th>
            <th>{t("ws.unitPrice")}</th>
            <th>{t("ws.discountAmount")}</th>
            <th>{t("ws.lineTotal")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={String(r.id)}>
              <td>{chargeKindText(r.kind)}</td>
              <td>{shownText(r.txt)}</td>
              <td>{shownText(r.qty)}</td>
              <td>{shownText(r.unitPrice)}</td>
              <td>{shownText(r.discountAmount)}</td>
              <td>{shownText(r.lineTotal)}</td>
              <td>
                <button type="button" className="secondary" data-testid={`charge-delete-${r.id}`} onClick={() => void run(`charge-lines/${r.id}`, "DELETE", null, "ws.done.saved").then((ok) => ok && onChange())}>
                  {t("ws.deleteCharge")}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="actions">
        <label className="field">
          <span>{t("ws.chargeKind")}</span>
          <select name="charge-kind" value={line.kind} onChange={set("kind")}>
            {CHARGE_KIND_WORDS.map((k) => (
              <option key={k} value={k}>
                {chargeKindText(k)}
              </option>
            ))}
          </select>
        </label>
        {(["txt", "qty", "unitPrice", "discountAmount"] as const).map((k) => (
          <label key={k} className="field">
            <span>{t(k === "txt" ? "ws.chargeTxt" : `ws.${k}`)}</span>
            <input name={`charge-${k}`} type={k === "txt" ? "text" : "number"} step="any" value={line[k]} onChange={set(k)} />
          </label>
        ))}
        <button type="button" data-testid="charge-add" onClick={() => void add()}>
          {t("ws.addCharge")}
        </button>
      </div>
      <p>
        {t("ws.suggestRepairAmount")}: <span data-testid="ticket-suggest">{shownText(suggest.body?.suggestRepairAmount)}</span>
      </p>
    </section>
  );
}

// The job card that goes with the device on the bench.
function JobCard({ id, tick }: { id: number; tick: number }) {
  const { body, failure } = useReply(`${TICKETS}/${id}/job-card-print`, tick, WORKSHOP_CODES);
  const card = (body?.jobCard as Row | undefined) ?? null;
  const charges = (card?.charges as Row[] | null | undefined) ?? [];
  const materials = (card?.materials as Row[] | null | undefined) ?? [];
  return (
    <section data-testid="job-card">
      <h3>{t("ws.jobCard")}</h3>
      <ErrorLine failure={failure} />
      {card && (
        <>
          <p data-testid="job-card-head">
            {shownText(card.receiptNo)} — {shownText(card.technicianTxt)} — {shownText(card.customerName)}
          </p>
          <p data-testid="job-card-diagnosis">{shownText(card.diagnosedFault)}</p>
          <table className="list-table" data-testid="job-card-lines">
            <tbody>
              {materials.map((m, i) => (
                <tr key={`m${i}`}>
                  <td>{t("ws.materials")}</td>
                  <td>{shownText(m.itemTxt)}</td>
                  <td>{shownText(m.qty)}</td>
                  <td />
                </tr>
              ))}
              {charges.map((c, i) => (
                <tr key={`c${i}`}>
                  <td>{chargeKindText(c.kind)}</td>
                  <td>{shownText(c.txt)}</td>
                  <td>{shownText(c.qty)}</td>
                  <td>{shownText(c.unitPrice)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </section>
  );
}

// One ticket whole: the work form, its transitions, the charge lines, the
// documents and the job card.
// A ticket still assigned or in work given to another eligible technician
// of the branch (a coordinator's step: the server refuses it to others).
function Reassign({ ticket, busy, onAssign }: { ticket: Row; busy: boolean; onAssign: (technicianUserId: number) => void }) {
  const open = ["Assigned", "InWork"].includes(String(ticket.status ?? ""));
  const request = Number(ticket.maintenanceRequestId) || 0;
  const techs = useReply(open ? `/v1/maintenance/technicians?purpose=dispatch${request ? `&maintenanceRequestId=${request}` : ""}` : null, 0, WORKSHOP_CODES);
  const [tech, setTech] = useState("");
  const options = (techs.body?.items as Row[] | undefined) ?? [];
  if (!open || options.length === 0) return null;
  return (
    <div className="field-row" data-testid="ticket-reassign">
      <label className="field">
        <span>{t("ws.reassignTo")}</span>
        <select name="reassignTechnicianUserId" value={tech} onChange={(e) => setTech(e.target.value)}>
          <option value="">{t("ws.chooseTechnician")}</option>
          {options.map((o) => (
            <option key={String(o.id)} value={String(o.id)}>
              {shownText(o.txt)}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className="secondary" data-testid="ticket-reassign-send" disabled={busy || !tech} onClick={() => onAssign(Number(tech))}>
        {t("ws.reassign")}
      </button>
    </div>
  );
}

function TicketDialog({ row, onDone, onCancel }: EditorProps) {
  const id = Number(row?.id);
  const [tick, setTick] = useState(0);
  const read = useReply(`${TICKETS}/${id}`, tick, WORKSHOP_CODES);
  const ticket = (read.body?.maintenanceTicket as Row | undefined) ?? null;
  const [work, setWork] = useState<Record<string, string> | null>(null);
  const [reason, setReason] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [done, setDone] = useState("");
  const [busy, setBusy] = useState(false);
  const [card, setCard] = useState(false);
  useEffect(() => {
    if (ticket && work === null) setWork(Object.fromEntries(WORK_KEYS.map((k) => [k, shownText(ticket[k])])));
  }, [ticket, work]);
  async function run(path: string, method: string, body: Row | null, doneKey: string) {
    setBusy(true);
    setFailure(null);
    setDone("");
    const r = await callReply(`${TICKETS}/${id}${path ? `/${path}` : ""}`, body === null ? { method } : { method, body: JSON.stringify(body) }, TICKET_CODES);
    setBusy(false);
    if ("failure" in r) {
      setFailure(r.failure);
      return false;
    }
    setDone(t(doneKey));
    setTick((n) => n + 1);
    return true;
  }
  const choice = (k: string, values: string[], word: (v: string) => string) => {
    const value = work?.[k] ?? "";
    // A stored word the choices do not name stays, shown as stored.
    const shown = value === "" || values.includes(value) ? values : [...values, value];
    return (
      <select name={k} value={value} onChange={(e) => setWork((w) => ({ ...(w ?? {}), [k]: e.target.value }))}>
        {shown.map((v) => (
          <option key={v} value={v}>
            {v ? word(v) : ""}
          </option>
        ))}
      </select>
    );
  };
  const field = (k: string) =>
    k === "testResult" ? (
      choice(k, TEST_RESULTS, (v) => t(`ws.test.${v}`))
    ) : k === "warrantySource" ? (
      choice(k, WARRANTY_SOURCE_WORDS, warrantySourceText)
    ) : (
      <input name={k} value={work?.[k] ?? ""} onChange={(e) => setWork((w) => ({ ...(w ?? {}), [k]: e.target.value }))} />
    );
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor">
      <div className="card dialog wide" data-testid="ticket-panel">
        <h2>
          {t("ws.ticket")} {shownText(ticket?.requestReceiptNo)}
        </h2>
        <ErrorLine failure={read.failure} />
        <p>
          <span data-testid="ticket-status">{ticketStatusText(ticket?.status)}</span> — <span data-testid="ticket-technician">{shownText(ticket?.technicianTxt)}</span> — {shownText(ticket?.customerDeviceLabel)}
        </p>
        <div className="form-grid">
          {WORK_KEYS.map((k) => (
            <label key={k} className="field">
              <span>{t(`ws.${k}`)}</span>
              {field(k)}
            </label>
          ))}
        </div>
        <div className="actions" data-testid="ticket-actions">
          <PrintDocumentButton title={`${t("ws.ticket")} ${shownText(ticket?.requestReceiptNo)}`} />
          <button type="button" data-testid="ticket-save" disabled={busy || !work} onClick={() => void run("", "PUT", work ?? {}, "ws.done.saved")}>
            {t("ws.saveWork")}
          </button>
          <button type="button" data-testid="ticket-start" disabled={busy} onClick={() => void run("start-work", "POST", {}, "ws.done.start")}>
            {t("ws.startWork")}
          </button>
          <button type="button" data-testid="ticket-submit" disabled={busy} onClick={() => void run("submit", "POST", {}, "ws.done.submit")}>
            {t("ws.submitWork")}
          </button>
          <label className="field">
            <span>{t("ws.returnReason")}</span>
            <input name="returnReason" maxLength={222} value={reason} onChange={(e) => setReason(e.target.value)} />
          </label>
          <button type="button" className="danger" data-testid="ticket-return" disabled={busy} onClick={() => void run("return-unrepaired", "POST", { returnReason: reason }, "ws.done.return")}>
            {t("ws.returnUnrepaired")}
          </button>
          <button type="button" className="secondary" data-testid="editor-close" data-dialog-close onClick={() => (tick > 0 ? onDone() : onCancel())}>
            {t("list.close")}
          </button>
        </div>
        {ticket && <Reassign ticket={ticket} busy={busy} onAssign={(technicianUserId) => void run("assign", "POST", { technicianUserId }, "ws.done.reassigned")} />}
        {done && <p data-testid="ticket-done">{done}</p>}
        <ErrorLine failure={failure} />
        <TicketMaterialLines id={id} tick={tick} onChange={() => setTick((n) => n + 1)} />
        <ChargeLines id={id} tick={tick} onChange={() => setTick((n) => n + 1)} run={run} />
        {row && <TicketDocuments row={row} />}
        <button type="button" className="secondary" data-testid="ticket-job-card" onClick={() => setCard(true)}>
          {t("ws.showJobCard")}
        </button>
        {card && <JobCard id={id} tick={tick} />}
      </div>
    </div>
  );
}

const ticketList: ListScreenConfig = {
  testId: "maintenance-tickets",
  path: TICKETS,
  defaultSort: "id",
  defaultSortDir: "desc",
  columns: [
    { key: "requestReceiptNo", label: "ws.receiptNo", sort: "receipt" },
    { key: "customerTxt", label: "ws.customer", sort: "customer" },
    { key: "customerDeviceLabel", label: "ws.device" },
    { key: "technicianTxt", label: "ws.technician", sort: "technician" },
    { key: "status", label: "ws.status", sort: "status", show: (r) => ticketStatusText(r.status) },
  ],
  fields: [],
  canCreate: false,
  canDelete: () => false,
  editor: TicketDialog,
  codes: WORKSHOP_CODES,
};

export const MaintenanceTicketsPage = listPage(ticketList);

// Approval: the submitted repairs, each previewed as its repair invoice and
// approved with a payment method, or rejected back to work.
function ApprovalDialog({ row, onDone, onCancel }: EditorProps) {
  const id = Number(row?.id);
  const [tick, setTick] = useState(0);
  const preview = useReply(`${REQUESTS}/${id}/invoice-preview`, tick, WORKSHOP_CODES);
  const read = useReply(`${REQUESTS}/${id}`, tick, WORKSHOP_CODES);
  const req = (read.body?.maintenanceRequest as Row | undefined) ?? null;
  const p = preview.body ?? null;
  const [amount, setAmount] = useState("");
  const [method, setMethod] = useState("");
  const [reason, setReason] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [done, setDone] = useState("");
  const [busy, setBusy] = useState(false);
  async function run(path: string, body: Row, doneKey: string) {
    setBusy(true);
    setFailure(null);
    const r = await callReply(`${REQUESTS}/${id}/${path}`, { method: "POST", body: JSON.stringify(body) }, WORKSHOP_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setDone(t(doneKey));
    setTick((n) => n + 1);
  }
  const approve = () => {
    const body: Row = { paymentMethodId: method === "" ? 0 : Number(method), repairAmount: amount.trim() === "" ? Number(p?.repairAmount ?? 0) : Number(amount) };
    void run("invoice/approve", body, "ws.done.approve");
  };
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor">
      <div className="card dialog wide" data-testid="approval-panel">
        <h2>
          {t("ws.approval")} {shownText(row?.receiptNo)}
        </h2>
        <ErrorLine failure={preview.failure} />
        <p>
          {t("ws.status")}: <span data-testid="approval-status">{statusText(req?.status)}</span> — {t("ws.repairInvoice")}: <span data-testid="approval-invoice">{shownText(req?.repairSalesInvoiceDocumentNo)}</span>
        </p>
        {shownText(req?.repairSalesInvoiceDocumentNo) && (
          <div className="actions">
            <PrintDocumentButton title={`${t("ws.repairInvoice")} ${shownText(req?.repairSalesInvoiceDocumentNo)}`} />
          </div>
        )}
        <p>
          {t("ws.repairAmount")}: <span data-testid="preview-repair">{shownText(p?.repairAmount)}</span> — {t("ws.depositApplied")}: <span data-testid="preview-deposit">{shownText(p?.depositApplied)}</span> — {t("ws.netTotal")}:{" "}
          <span data-testid="preview-net">{shownText(leftToPay(p, amount))}</span>
        </p>
        <div className="actions">
          <label className="field">
            <span>{t("ws.repairAmount")}</span>
            <input name="repairAmount" type="number" step="any" min="0" value={amount} onChange={(e) => setAmount(e.target.value)} />
          </label>
          <label className="field">
            <span>{t("ws.paymentMethod")}</span>
            <MethodPick name="approvePaymentMethodId" value={method} onChange={setMethod} row={null} />
          </label>
          <button type="button" data-testid="approval-approve" disabled={busy} onClick={approve}>
            {t("ws.approve")}
          </button>
          <button
            type="button"
            className="secondary"
            data-testid="approval-adjust"
            disabled={busy}
            onClick={() => void run("invoice/adjust", { paymentMethodId: method === "" ? 0 : Number(method), repairAmount: Number(amount || 0) }, "ws.done.adjust")}
          >
            {t("ws.adjust")}
          </button>
          <button type="button" className="secondary" data-testid="approval-reopen" disabled={busy} onClick={() => void run("invoice/reopen", {}, "ws.done.reopen")}>
            {t("ws.reopen")}
          </button>
        </div>
        <div className="actions">
          <label className="field">
            <span>{t("ws.rejectReason")}</span>
            <input name="rejectReason" maxLength={222} value={reason} onChange={(e) => setReason(e.target.value)} />
          </label>
          <button type="button" className="danger" data-testid="approval-reject" disabled={busy} onClick={() => void run("invoice/reject", { reason }, "ws.done.reject")}>
            {t("ws.reject")}
          </button>
          <button type="button" className="secondary" data-testid="editor-close" data-dialog-close onClick={() => (tick > 0 ? onDone() : onCancel())}>
            {t("list.close")}
          </button>
        </div>
        {done && <p data-testid="approval-done">{done}</p>}
        <ErrorLine failure={failure} />
      </div>
    </div>
  );
}

// What the customer still pays at approval: the itemized preview's net
// already takes the deposit off; a lump-sum is the amount less the deposit.
export function leftToPay(p: Row | null, typed: string): number | undefined {
  if (!p) return undefined;
  if (p.itemized) return Number(p.netTotal ?? 0);
  const repair = typed.trim() === "" ? Number(p.repairAmount ?? 0) : Number(typed);
  if (!Number.isFinite(repair)) return undefined;
  return Math.max(0, Math.round((repair - Number(p.depositApplied ?? 0)) * 1e6) / 1e6);
}

export const MaintenanceApprovalPage = listPage(stageList("maintenance-approval", "Submitted", ApprovalDialog, [{ key: "estimatedCost", label: "ws.estimatedCost" }]));

// Evaluation and delivery of the approved repairs.
function EvaluationDialog({ row, onDone, onCancel }: EditorProps) {
  const id = Number(row?.id);
  const [tick, setTick] = useState(0);
  const read = useReply(`${REQUESTS}/${id}`, tick, WORKSHOP_CODES);
  const req = (read.body?.maintenanceRequest as Row | undefined) ?? null;
  const [score, setScore] = useState("5");
  const [notes, setNotes] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  async function run(path: string, body: Row) {
    setBusy(true);
    setFailure(null);
    const r = await callReply(`${REQUESTS}/${id}/${path}`, { method: "POST", body: JSON.stringify(body) }, WORKSHOP_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setTick((n) => n + 1);
  }
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="list-editor">
      <div className="card dialog" data-testid="evaluation-panel">
        <h2>
          {t("ws.evaluation")} {shownText(row?.receiptNo)}
        </h2>
        <p>
          {t("ws.status")}: <span data-testid="evaluation-status">{statusText(req?.status)}</span> — {t("ws.score")}: <span data-testid="evaluation-score">{shownText(req?.evaluationScore)}</span>
        </p>
        <div className="actions">
          <label className="field">
            <span>{t("ws.score")}</span>
            <select name="score" value={score} onChange={(e) => setScore(e.target.value)}>
              {["1", "2", "3", "4", "5"].map((v) => (
                <option key={v} value={v}>
                  {v}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>{t("ws.notes")}</span>
            <input name="evaluationNotes" value={notes} onChange={(e) => setNotes(e.target.value)} />
          </label>
          <button type="button" data-testid="evaluation-evaluate" disabled={busy} onClick={() => void run("evaluate", { score: Number(score), notes })}>
            {t("ws.evaluate")}
          </button>
          <button type="button" data-testid="evaluation-deliver" disabled={busy} onClick={() => void run("deliver", {})}>
            {t("ws.deliver")}
          </button>
          <button type="button" className="secondary" data-testid="editor-close" data-dialog-close onClick={() => (tick > 0 ? onDone() : onCancel())}>
            {t("list.close")}
          </button>
        </div>
        <ErrorLine failure={failure} />
      </div>
    </div>
  );
}

export const MaintenanceEvaluationPage = listPage(
  stageList("maintenance-evaluation", "Approved,Evaluated", EvaluationDialog, [
    { key: "status", label: "ws.status", sort: "status", show: (r) => statusText(r.status) },
    { key: "repairSalesInvoiceDocumentNo", label: "ws.repairInvoice" },
  ]),
);
