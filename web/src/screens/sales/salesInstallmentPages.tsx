import { FormEvent, useEffect, useState } from "react";
import { formatDate } from "../../i18n/format";
import { INSTALLMENT_CODES } from "../../i18n/installmentScreenMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Failure, Row, useReply } from "../ListScreen";
import { loadOptions, money, num, Option } from "../documentInputs";
import { callReply, MoneyInFields } from "./salesDeliveryPages";

// The installments of posted credit invoices: each part is paid here through
// a receipt voucher posted at once, and today's dues can be reminded.
const PATH = "/v1/sales-installments";

const statusText = (s: unknown) => t(`installment.status.${String(s || "Open").toLowerCase()}`);

const post = (path: string, body: Row) => callReply(path, { method: "POST", body: JSON.stringify(body) }, INSTALLMENT_CODES);

// The payment of one part: amount (what is left, to start with) and method.
function PayDialog({ part, onPaid, onClose }: { part: Row; onPaid: (reply: Row) => void; onClose: () => void }) {
  const [amount, setAmount] = useState(String(part.remaining ?? ""));
  const [method, setMethod] = useState("");
  const [note, setNote] = useState("");
  const [methods, setMethods] = useState<Option[]>([]);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    void loadOptions("/v1/payment-methods?page=1&pageSize=500")
      .then((o) => live && setMethods(o))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  async function pay(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    const r = await post(`${PATH}/${Number(part.id)}/pay`, { paidAmount: num(amount), paymentMethodId: Number(method) || null, payNote: note });
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    onPaid(r.body);
  }
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="installment-pay">
      <form className="card dialog" onSubmit={pay}>
        <h2>
          {t("installment.payTitle")} {String(part.documentNo ?? "")}
        </h2>
        <MoneyInFields amountName="paidAmount" amountLabel="installment.payAmount" methodLabel="installment.paymentMethod" amount={amount} setAmount={setAmount} method={method} setMethod={setMethod} methods={methods} />
        <label className="field">
          <span>{t("installment.note")}</span>
          <input name="payNote" value={note} onChange={(e) => setNote(e.target.value)} />
        </label>
        <ErrorLine failure={failure} />
        <div className="actions">
          <button type="submit" data-testid="installment-pay-save" disabled={busy}>
            {t("installment.save")}
          </button>
          <button type="button" className="secondary" data-dialog-close onClick={onClose}>
            {t("installment.cancel")}
          </button>
        </div>
      </form>
    </div>
  );
}

export function SalesInstallmentsPage() {
  const [tick, setTick] = useState(0);
  const { body, failure, loading } = useReply(PATH, tick, INSTALLMENT_CODES);
  const [paying, setPaying] = useState<Row | null>(null);
  const [receipts, setReceipts] = useState<Record<number, string>>({});
  const [queued, setQueued] = useState<string>("");
  const [notifyFailure, setNotifyFailure] = useState<Failure | null>(null);
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  async function notify() {
    setNotifyFailure(null);
    const r = await post(`${PATH}/notify-due`, {});
    if ("failure" in r) return setNotifyFailure(r.failure);
    setQueued(String(r.body.queued ?? 0));
  }
  return (
    <section className="list-screen" data-testid="sales-installments" data-loading={loading}>
      <div className="actions">
        <button type="button" className="secondary" data-testid="installment-refresh" onClick={() => setTick((n) => n + 1)}>
          {t("installment.refresh")}
        </button>
        <button type="button" className="secondary" data-testid="installment-notify" onClick={() => void notify()}>
          {t("installment.notifyDue")}
        </button>
        {queued !== "" && (
          <span data-testid="installment-queued">
            {t("installment.queued")}: {queued}
          </span>
        )}
      </div>
      <ErrorLine failure={failure ?? notifyFailure} />
      <table className="list-table" data-testid="installment-table">
        <thead>
          <tr>
            {["invoice", "customer", "dueDate", "amount", "paid", "remaining", "status", "receipt"].map((k) => (
              <th key={k}>{t(`installment.${k}`)}</th>
            ))}
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => {
            const id = Number(r.id);
            const paid = String(r.status ?? "") === "Paid";
            return (
              <tr key={id} data-testid="installment-row" data-id={id} data-status={String(r.status ?? "")}>
                <td>{String(r.documentNo ?? "")}</td>
                <td>{String(r.customerTxt ?? "")}</td>
                <td>{formatDate(r.dueDate)}</td>
                <td data-testid="installment-amount">{money(r.amount)}</td>
                <td>{money(r.paidAmount)}</td>
                <td>{money(r.remaining)}</td>
                <td data-testid="installment-status">{statusText(r.status)}</td>
                <td data-testid="installment-receipt">{receipts[id] ?? ""}</td>
                <td>
                  {!paid && (
                    <button type="button" data-testid="installment-pay-open" onClick={() => setPaying(r)}>
                      {t("installment.pay")}
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {!loading && rows.length === 0 && !failure && <p data-testid="installment-empty">{t("installment.none")}</p>}
      {paying && (
        <PayDialog
          part={paying}
          onClose={() => setPaying(null)}
          onPaid={(reply) => {
            setReceipts((m) => ({ ...m, [Number(paying.id)]: String(reply.receiptDocumentNo ?? "") }));
            setPaying(null);
            setTick((n) => n + 1);
          }}
        />
      )}
    </section>
  );
}

// The parts of one invoice's credit, as its detail shows them.
export function InvoiceInstallments({ invoiceId }: { invoiceId: number }) {
  const { body, failure } = useReply(`/v1/sales-invoices/${invoiceId}/installments`, 0, INSTALLMENT_CODES);
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  if (!failure && rows.length === 0) return null;
  return (
    <section data-testid="sales-invoice-installments">
      <ErrorLine failure={failure} />
      <table className="list-table">
        <thead>
          <tr>
            {["dueDate", "amount", "paid", "remaining", "status"].map((k) => (
              <th key={k}>{t(`installment.${k}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={String(r.id)} data-testid="sales-invoice-installment" data-status={String(r.status ?? "")}>
              <td>{formatDate(r.dueDate)}</td>
              <td>{money(r.amount)}</td>
              <td>{money(r.paidAmount)}</td>
              <td>{money(r.remaining)}</td>
              <td>{statusText(r.status)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
