import { FormEvent, useEffect, useState } from "react";
import { DELIVERY_CODES } from "../../i18n/deliveryScreenMessages";
import { capabilityHeld } from "../../menu/access";
import { t } from "../../i18n/translate";
import { EditorProps, ErrorLine, Failure, listPage, Row, useReply } from "../ListScreen";
import { callDocument, DetailFrame, useDocument } from "../documentEditor";
import { loadOptions, money, num, Option } from "../documentInputs";
import { Facts, ReadColumn, ReadLines } from "./salesDocParts";

// The deliveries of the session's branch: each moves through its statuses
// and records the cash its driver brings back; the variance report lists the
// collections that did not match what was expected.
const PATH = "/v1/sales-deliveries";

// The moves the server allows from each status.
const NEXT: Record<string, string[]> = {
  Pending: ["Assigned", "Cancelled"],
  Assigned: ["OutForDelivery", "Pending", "Cancelled"],
  OutForDelivery: ["Delivered", "Failed", "Cancelled"],
  Failed: ["Assigned", "OutForDelivery", "Cancelled"],
};

const statusText = (s: unknown) => t(`delivery.status.${String(s || "Pending").toLowerCase()}`);
const codText = (s: unknown) => (s ? t(`delivery.cod.${String(s).toLowerCase()}`) : "");

// One call whose failure reads in the screen's codes.
export async function callReply(path: string, init: RequestInit = {}, codes: Record<string, string> = DELIVERY_CODES): Promise<{ body: Row } | { failure: Failure }> {
  const r = await callDocument(path, init.body ? { ...init, headers: { "Content-Type": "application/json" } } : init, codes);
  return r.ok ? { body: r.body } : { failure: r.failure };
}

// The amount taken and the payment method it came by.
export function MoneyInFields(p: { amountName: string; amountLabel: string; methodLabel: string; amount: string; setAmount: (v: string) => void; method: string; setMethod: (v: string) => void; methods: Option[] }) {
  return (
    <>
      <label className="field">
        <span>{t(p.amountLabel)}</span>
        <input name={p.amountName} type="number" step="any" min="0" value={p.amount} onChange={(e) => p.setAmount(e.target.value)} />
      </label>
      <label className="field">
        <span>{t(p.methodLabel)}</span>
        <select name="paymentMethodId" value={p.method} onChange={(e) => p.setMethod(e.target.value)}>
          <option value="" />
          {p.methods.map((m) => (
            <option key={m.id} value={String(m.id)}>
              {m.label}
            </option>
          ))}
        </select>
      </label>
    </>
  );
}

const HISTORY: ReadColumn[] = [
  { label: "delivery.status", show: (h) => statusText(h.toStatus) },
  {
    label: "delivery.scheduledAt",
    show: (h) =>
      String(h.dateTime ?? "")
        .replace("T", " ")
        .slice(0, 16),
  },
];

// One delivery: its facts, the moves its status allows and the collection
// of its cash.
function DeliveryDetail({ row, onDone }: EditorProps) {
  const id = Number(row?.id);
  const state = useDocument(`${PATH}/${id}`, DELIVERY_CODES, row);
  const { doc: item, busy, step } = state;
  const [methods, setMethods] = useState<Option[]>([]);
  const [amount, setAmount] = useState("");
  const [method, setMethod] = useState("");
  const [reference, setReference] = useState("");
  useEffect(() => {
    let live = true;
    void loadOptions("/v1/payment-methods?page=1&pageSize=500")
      .then((o) => live && setMethods(o))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const status = String(item?.status ?? "Pending");
  const mover = capabilityHeld("canDeliveryTransition");
  function collect(e: FormEvent) {
    e.preventDefault();
    void step("cod-collect", "reply", { codCollectedAmount: num(amount), paymentMethodId: Number(method) || 0, codCollectionReference: reference });
  }
  const history = Array.isArray(item?.history) ? (item!.history as Row[]) : [];
  return (
    <DetailFrame
      prefix="delivery"
      state={state}
      title={t("delivery.detailTitle")}
      number={<span data-testid="delivery-invoice">{String(item?.invoiceDocumentNo ?? "")}</span>}
      actions={(NEXT[status] ?? []).map((to) => ({
        id: `move-${to}`,
        label: "delivery.move",
        text: `${t("delivery.move")} ${statusText(to)}`,
        show: mover,
        run: () => void step("transition", "reply", { status: to, expectedStatus: status }),
        primary: true,
      }))}
      closeLabel="delivery.close"
      onClose={onDone}
    >
      {item && (
        <Facts
          facts={[
            ["delivery.customer", item.customerTxt],
            ["delivery.address", item.address],
            ["delivery.phone", item.phone1],
            ["delivery.driver", item.driverTxt],
            ["delivery.status", statusText(item.status), "delivery-status"],
            ["delivery.fee", money(item.fee)],
            ["delivery.codExpected", money(item.codExpectedAmount), "delivery-cod-expected"],
            ["delivery.codCollected", money(item.codCollectedAmount), "delivery-cod-collected"],
            ["delivery.codStatus", codText(item.codStatus), "delivery-cod-status"],
          ]}
        />
      )}
      {mover && (
        <form onSubmit={collect} data-testid="delivery-collect">
          <h3>{t("delivery.collectTitle")}</h3>
          <MoneyInFields amountName="codCollectedAmount" amountLabel="delivery.amount" methodLabel="delivery.paymentMethod" amount={amount} setAmount={setAmount} method={method} setMethod={setMethod} methods={methods} />
          <label className="field">
            <span>{t("delivery.reference")}</span>
            <input name="codCollectionReference" value={reference} onChange={(e) => setReference(e.target.value)} />
          </label>
          <div className="actions">
            <button type="submit" data-testid="delivery-collect-save" disabled={busy}>
              {t("delivery.collect")}
            </button>
          </div>
        </form>
      )}
      <h3>{t("delivery.history")}</h3>
      <ReadLines testId="delivery-history" columns={HISTORY} rows={history} />
    </DetailFrame>
  );
}

// Deliveries: made when a Delivery invoice is posted, moved and collected here.
export const SalesDeliveriesPage = listPage({
  testId: "sales-deliveries",
  path: PATH,
  columns: [
    { key: "invoiceDocumentNo", label: "delivery.invoice" },
    { key: "customerTxt", label: "delivery.customer" },
    { key: "driverTxt", label: "delivery.driver" },
    { key: "address", label: "delivery.address" },
    { key: "status", label: "delivery.status", sort: "status", show: (r) => statusText(r.status) },
    {
      key: "scheduledAt",
      label: "delivery.scheduledAt",
      sort: "scheduledAt",
      show: (r) =>
        String(r.scheduledAt ?? "")
          .replace("T", " ")
          .slice(0, 16),
    },
    { key: "codExpectedAmount", label: "delivery.codExpected", show: (r) => money(r.codExpectedAmount) },
    { key: "codCollectedAmount", label: "delivery.codCollected", show: (r) => money(r.codCollectedAmount) },
    { key: "codStatus", label: "delivery.codStatus", show: (r) => codText(r.codStatus) },
  ],
  fields: [],
  codes: DELIVERY_CODES,
  editor: DeliveryDetail,
  canCreate: false,
  canDelete: (r) => String(r.status ?? "") !== "Delivered",
  defaultSortDir: "desc",
});

const VARIANCES: ReadColumn[] = [
  { label: "delivery.invoice", show: (r) => String(r.documentNo ?? "") },
  { label: "delivery.customer", show: (r) => String(r.customerTxt ?? "") },
  { label: "delivery.codExpected", show: (r) => money(r.codExpectedAmount) },
  { label: "delivery.codCollected", show: (r) => money(r.codCollectedAmount) },
  { label: "delivery.codVariance", show: (r) => money(r.codVarianceAmount) },
  { label: "delivery.codStatus", show: (r) => codText(r.codStatus) },
  { label: "delivery.codMethod", show: (r) => String(r.codCollectionMethod ?? "") },
  {
    label: "delivery.codCollectedAt",
    show: (r) =>
      String(r.codCollectedAt ?? "")
        .replace("T", " ")
        .slice(0, 16),
  },
  { label: "delivery.status", show: (r) => statusText(r.deliveryStatus) },
];

// The collections of the branch that came in partial, short, over or waived,
// the latest first.
export function CodVarianceReportPage() {
  const [tick, setTick] = useState(0);
  const { body, failure, loading } = useReply(`${PATH}/cod-variances`, tick, DELIVERY_CODES);
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  return (
    <section className="list-screen" data-testid="cod-variance-report" data-loading={loading}>
      <div className="actions">
        <button type="button" className="secondary" data-testid="cod-variance-refresh" onClick={() => setTick((n) => n + 1)}>
          {t("delivery.refresh")}
        </button>
        <span data-testid="cod-variance-total">
          {t("delivery.varianceTotal")}: {String(body?.totalCount ?? 0)}
        </span>
        {body?.truncated === true && <span data-testid="cod-variance-truncated">{t("delivery.truncated")}</span>}
      </div>
      <ErrorLine failure={failure} />
      <ReadLines testId="cod-variance-table" columns={VARIANCES} rows={rows} />
      {!loading && rows.length === 0 && !failure && <p data-testid="cod-variance-empty">{t("delivery.none")}</p>}
    </section>
  );
}
