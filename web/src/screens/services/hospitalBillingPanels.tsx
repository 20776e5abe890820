import { useEffect, useState } from "react";
import { formatAmount } from "../../i18n/format";
import { HBILL_CODES } from "../../i18n/hospitalBillingMessages";
import { t } from "../../i18n/translate";
import { statusWord } from "../../i18n/vocabulary";
import { ErrorLine, Failure, Row } from "../ListScreen";
import { PartyPicker, Picked, RecordPicker } from "../recordPickers";
import { callReply } from "../sales/salesDeliveryPages";

// The hospital's billing on the ward's screens: an admission's deposits
// (taken with their method and channel, applied to the episode), an
// episode's insurance share, contract invoice and care packages, and the
// package catalogue of the advanced screen.
const DEPOSITS = "/v1/admission-deposits";
const PACKAGES = "/v1/care-packages";

const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const num = (v: string) => (v.trim() === "" ? 0 : Number(v));
const money = (v: unknown) => (typeof v === "number" ? formatAmount(v) : "");
const CONTRACT_ENTITY = 5;

const send = (path: string, method: string, body?: unknown) => callReply(path, { method, body: body === undefined ? undefined : JSON.stringify(body) }, HBILL_CODES);

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="field">
      <span>{t(label)}</span>
      {children}
    </label>
  );
}

// The number of a deposit's receipt, read once per receipt.
function useReceiptNumbers(rows: Row[], known: Record<number, string>) {
  const [numbers, setNumbers] = useState<Record<number, string>>({});
  useEffect(() => {
    let live = true;
    for (const r of rows) {
      const id = Number(r.receiptVoucherId);
      if (id <= 0 || known[id] || numbers[id]) continue;
      void send(`/v1/receipt-vouchers/${id}`, "GET").then((res) => {
        if (!live || "failure" in res) return;
        const no = str((res.body.item as Row | undefined)?.documentNo);
        if (no) setNumbers((m) => ({ ...m, [id]: no }));
      });
    }
    return () => {
      live = false;
    };
  }, [rows]);
  return { ...numbers, ...known };
}

const CHANNEL = ["instrumentRef", "chequeNo", "chequeDate", "walletCode"] as const;

export function AdmissionDepositsPanel({ admissionId, onChange }: { admissionId: unknown; onChange?: () => void }) {
  const [rows, setRows] = useState<Row[]>([]);
  const [v, setV] = useState<Record<string, string>>({});
  const [method, setMethod] = useState<Picked | null>(null);
  const [source, setSource] = useState<Picked | null>(null);
  const [collect, setCollect] = useState(true);
  const [applyNow, setApplyNow] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const [known, setKnown] = useState<Record<number, string>>({});
  const receipts = useReceiptNumbers(rows, known);
  const reload = async () => {
    const r = await send(`${DEPOSITS}?admissionId=${admissionId}`, "GET");
    if ("failure" in r) return setFailure(r.failure);
    setRows((r.body.items as Row[]) ?? []);
  };
  useEffect(() => {
    void reload();
  }, [admissionId]);
  const set = (k: string) => (e: { target: { value: string } }) => setV((s) => ({ ...s, [k]: e.target.value }));
  const act = async (path: string, body: unknown) => {
    setBusy(true);
    setFailure(null);
    const r = await send(path, "POST", body);
    setBusy(false);
    if ("failure" in r) {
      setFailure(r.failure);
      await reload();
      return null;
    }
    await reload();
    onChange?.();
    return r.body;
  };
  const take = async () => {
    const body: Row = { admissionId, amount: num(v.amount ?? ""), notes: v.notes ?? "", applyNow, createReceiptVoucher: collect, paymentMethodId: method?.id ?? 0 };
    for (const k of CHANNEL) {
      const x = (v[k] ?? "").trim();
      if (x !== "") body[k] = x;
    }
    if (source) body.sourceBankAccountId = source.id;
    const done = await act(DEPOSITS, body);
    if (!done) return;
    if (Number(done.receiptVoucherId) > 0) setKnown((m) => ({ ...m, [Number(done.receiptVoucherId)]: str(done.receiptDocumentNo) }));
    setV({});
    setSource(null);
  };
  return (
    <fieldset data-testid="admission-deposits">
      <legend>{t("hbill.deposits")}</legend>
      <table>
        <tbody>
          {rows.map((r) => (
            <tr key={str(r.id)} data-testid="deposit-row" data-status={str(r.status)}>
              <td>#{str(r.id)}</td>
              <td data-testid="deposit-amount">{money(r.amount)}</td>
              <td data-testid="deposit-status">{statusWord(r.status)}</td>
              <td data-testid="deposit-receipt">{Number(r.receiptVoucherId) > 0 ? (receipts[Number(r.receiptVoucherId)] ?? `#${str(r.receiptVoucherId)}`) : ""}</td>
              <td>{str(r.notes)}</td>
              <td>
                {str(r.status).toLowerCase() === "held" && (
                  <button type="button" data-testid="deposit-apply" disabled={busy} onClick={() => void act(`${DEPOSITS}/${r.id}/apply`, {})}>
                    {t("hbill.apply")}
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <Field label="hbill.amount">
        <input name="depositAmount" type="number" step="any" value={v.amount ?? ""} onChange={set("amount")} />
      </Field>
      <Field label="hbill.notes">
        <input name="depositNotes" value={v.notes ?? ""} onChange={set("notes")} />
      </Field>
      <Field label="hbill.collect">
        <input name="depositCollect" type="checkbox" checked={collect} onChange={(e) => setCollect(e.target.checked)} />
      </Field>
      {collect && (
        <>
          <Field label="hbill.method">
            <RecordPicker path="/v1/payment-methods" name="depositMethodId" testId="picker-depositMethodId" value={method} onChange={setMethod} />
          </Field>
          <Field label="hbill.sourceBankAccountId">
            <RecordPicker path="/v1/bank-accounts" label={(r) => str(r.name ?? r.txt)} name="deposit-sourceBankAccountId" testId="picker-deposit-sourceBankAccountId" value={source} onChange={setSource} />
          </Field>
          {CHANNEL.map((k) => (
            <Field label={`hbill.${k}`} key={k}>
              <input name={`deposit-${k}`} value={v[k] ?? ""} onChange={set(k)} />
            </Field>
          ))}
        </>
      )}
      <Field label="hbill.applyNow">
        <input name="depositApplyNow" type="checkbox" checked={applyNow} onChange={(e) => setApplyNow(e.target.checked)} />
      </Field>
      <button type="button" data-testid="deposit-take" disabled={busy} onClick={() => void take()}>
        {t("hbill.takeDeposit")}
      </button>
      <ErrorLine failure={failure} />
    </fieldset>
  );
}

// An episode's insurance share, the contract entity's invoice and a care
// package applied to it.
export function EpisodeBillingPanel({ episodeId, onChange }: { episodeId: number; onChange: () => void }) {
  const [entity, setEntity] = useState<Picked | null>(null);
  const [pkg, setPkg] = useState<Picked | null>(null);
  const [v, setV] = useState<Record<string, string>>({});
  const [invoice, setInvoice] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const base = `/v1/visit-episodes/${episodeId}`;
  const set = (k: string) => (e: { target: { value: string } }) => setV((s) => ({ ...s, [k]: e.target.value }));
  const act = async (path: string, body: unknown) => {
    setBusy(true);
    setFailure(null);
    const r = await send(path, "POST", body);
    setBusy(false);
    if ("failure" in r) {
      setFailure(r.failure);
      return null;
    }
    onChange();
    return r.body;
  };
  const share = () => act(`${base}/insurance-share`, { contractEntityId: entity?.id ?? 0, percent: num(v.percent ?? ""), amount: num(v.amount ?? ""), notes: v.notes ?? "" });
  const contract = async () => {
    const done = await act(`${base}/issue-contract-invoice`, {});
    if (done) setInvoice(`#${str(done.salesInvoiceId)}`);
  };
  const apply = () => (pkg ? act(`${PACKAGES}/${pkg.id}/apply`, { episodeId }) : Promise.resolve(null));
  return (
    <fieldset data-testid="episode-billing">
      <legend>{t("hbill.insurance")}</legend>
      <Field label="hbill.contractEntity">
        <PartyPicker type={CONTRACT_ENTITY} name="contractEntityId" testId="picker-contractEntityId" value={entity} onChange={setEntity} />
      </Field>
      <Field label="hbill.percent">
        <input name="sharePercent" type="number" step="any" value={v.percent ?? ""} onChange={set("percent")} />
      </Field>
      <Field label="hbill.amount">
        <input name="shareAmount" type="number" step="any" value={v.amount ?? ""} onChange={set("amount")} />
      </Field>
      <Field label="hbill.notes">
        <input name="shareNotes" value={v.notes ?? ""} onChange={set("notes")} />
      </Field>
      <button type="button" data-testid="share-save" disabled={busy} onClick={() => void share()}>
        {t("hbill.saveShare")}
      </button>
      <button type="button" data-testid="share-invoice" disabled={busy} onClick={() => void contract()}>
        {t("hbill.contractInvoice")}
      </button>
      {invoice && <span data-testid="share-invoice-id">{invoice}</span>}
      <Field label="hbill.package">
        <RecordPicker path={PACKAGES} name="carePackageId" testId="picker-carePackageId" value={pkg} onChange={setPkg} />
      </Field>
      <button type="button" data-testid="package-apply" disabled={busy || !pkg} onClick={() => void apply()}>
        {t("hbill.applyPackage")}
      </button>
      <ErrorLine failure={failure} />
    </fieldset>
  );
}

// The package catalogue: the packages with their lines, and a new one.
export function CarePackagesTab() {
  const [rows, setRows] = useState<Row[]>([]);
  const [v, setV] = useState<Record<string, string>>({});
  const [lines, setLines] = useState<Record<string, string>[]>([]);
  const [failure, setFailure] = useState<Failure | null>(null);
  const reload = async () => {
    const r = await send(PACKAGES, "GET");
    if ("failure" in r) return setFailure(r.failure);
    setRows((r.body.items as Row[]) ?? []);
  };
  useEffect(() => {
    void reload();
  }, []);
  const set = (k: string) => (e: { target: { value: string } }) => setV((s) => ({ ...s, [k]: e.target.value }));
  const setLine = (i: number, k: string) => (e: { target: { value: string } }) => setLines((ls) => ls.map((l, j) => (j === i ? { ...l, [k]: e.target.value } : l)));
  const save = async () => {
    setFailure(null);
    const body = {
      code: v.code ?? "",
      txt: v.txt ?? "",
      amount: num(v.amount ?? ""),
      lines: lines.map((l) => ({ lineKind: l.lineKind ?? "", txt: l.txt ?? "", qty: num(l.qty ?? ""), amount: num(l.amount ?? "") })),
    };
    const r = await send(PACKAGES, "POST", body);
    if ("failure" in r) return setFailure(r.failure);
    setV({});
    setLines([]);
    await reload();
  };
  return (
    <div data-testid="care-packages-tab">
      <div className="card">
        <h3>{t("hbill.packages")}</h3>
        <Field label="hbill.code">
          <input name="packageCode" value={v.code ?? ""} onChange={set("code")} />
        </Field>
        <Field label="hbill.txt">
          <input name="packageTxt" value={v.txt ?? ""} onChange={set("txt")} />
        </Field>
        <Field label="hbill.amount">
          <input name="packageAmount" type="number" step="any" value={v.amount ?? ""} onChange={set("amount")} />
        </Field>
        {lines.map((l, i) => (
          <div className="actions" key={i} data-testid="package-line-form">
            <select name={`lineKind-${i}`} value={l.lineKind ?? "Service"} onChange={setLine(i, "lineKind")}>
              {["Service", "Item", "Stay", "Manual"].map((k) => (
                <option key={k} value={k}>
                  {k}
                </option>
              ))}
            </select>
            <input name={`lineTxt-${i}`} placeholder={t("hbill.txt")} value={l.txt ?? ""} onChange={setLine(i, "txt")} />
            <input name={`lineQty-${i}`} type="number" step="any" placeholder={t("hbill.qty")} value={l.qty ?? ""} onChange={setLine(i, "qty")} />
            <input name={`lineAmount-${i}`} type="number" step="any" placeholder={t("hbill.amount")} value={l.amount ?? ""} onChange={setLine(i, "amount")} />
          </div>
        ))}
        <div className="actions">
          <button type="button" className="secondary" data-testid="package-add-line" onClick={() => setLines((ls) => [...ls, { lineKind: "Service" }])}>
            {t("hbill.addLine")}
          </button>
          <button type="button" data-testid="package-save" onClick={() => void save()}>
            {t("hbill.savePackage")}
          </button>
        </div>
        <ErrorLine failure={failure} />
      </div>
      <table className="list-table" data-testid="packages-table">
        <thead>
          <tr>
            {["code", "txt", "amount", "lines"].map((k) => (
              <th key={k}>{t(`hbill.${k}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={str(r.id)} data-testid="package-row">
              <td>{str(r.code)}</td>
              <td>{str(r.txt)}</td>
              <td>{money(r.amount)}</td>
              <td>{((r.lines as Row[]) ?? []).map((l) => `${str(l.lineKind)} ${str(l.txt)} ${money(l.amount)}`).join(" · ")}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

// The deposits still held against a stay: what a discharge would leave
// standing unless they are taken off the stay's invoice first.
export function heldDeposits(rows: Row[]): { rows: Row[]; total: number } {
  const held = rows.filter((r) => str(r.status).trim().toLowerCase() === "held");
  const total = held.reduce((s, r) => s + Math.round(Number(r.amount ?? 0) * 1e6), 0) / 1e6;
  return { rows: held, total };
}

// The discharge asked once more: it lists the held deposits and, unless
// told otherwise, applies them before the stay's invoice is issued, so
// that the patient's card shows what he really owes or is owed.
export function DischargeConfirm({ admissionId, onConfirm, onCancel }: { admissionId: unknown; onConfirm: () => Promise<void>; onCancel: () => void }) {
  const [rows, setRows] = useState<Row[] | null>(null);
  const [apply, setApply] = useState(true);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    void send(`${DEPOSITS}?admissionId=${admissionId}`, "GET").then((r) => {
      if ("failure" in r) return setFailure(r.failure);
      setRows((r.body.items as Row[]) ?? []);
    });
  }, [admissionId]);
  const held = heldDeposits(rows ?? []);
  const confirm = async () => {
    setBusy(true);
    setFailure(null);
    if (apply) {
      for (const d of held.rows) {
        const r = await send(`${DEPOSITS}/${d.id}/apply`, "POST", {});
        if ("failure" in r) {
          setBusy(false);
          return setFailure(r.failure);
        }
      }
    }
    await onConfirm();
    setBusy(false);
  };
  return (
    <fieldset data-testid="discharge-confirm">
      <legend>{t("hbill.dischargeConfirm")}</legend>
      {held.rows.length > 0 ? (
        <>
          <p data-testid="discharge-held">
            {t("hbill.heldDeposits")}: {money(held.total)}
          </p>
          <label className="field">
            <input name="applyHeldDeposits" type="checkbox" checked={apply} onChange={(e) => setApply(e.target.checked)} />
            <span>{t("hbill.applyOnDischarge")}</span>
          </label>
        </>
      ) : (
        rows !== null && <p data-testid="discharge-held">{t("hbill.noHeldDeposits")}</p>
      )}
      <button type="button" data-testid="discharge-confirm-yes" disabled={busy || rows === null} onClick={() => void confirm()}>
        {t("hbill.dischargeYes")}
      </button>
      <button type="button" className="secondary" data-testid="discharge-confirm-no" disabled={busy} onClick={onCancel}>
        {t("list.cancel")}
      </button>
      <ErrorLine failure={failure} />
    </fieldset>
  );
}

// What the deposits left over once the stay was paid: the patient's
// credit, paid back in cash or by another method; the refund brings the
// episode and the patient's card back to 0.
export function DepositRefundPanel({ admissionId, tick, onChange }: { admissionId: unknown; tick?: number; onChange?: () => void }) {
  const [credit, setCredit] = useState<number | null>(null);
  const [method, setMethod] = useState<Picked | null>(null);
  const [amount, setAmount] = useState("");
  const [voucher, setVoucher] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const path = `/v1/admissions/${admissionId}/deposit-refund`;
  const reload = async () => {
    const r = await send(path, "GET");
    if ("failure" in r) return setFailure(r.failure);
    setCredit(Number(r.body.creditLeft ?? 0));
  };
  useEffect(() => {
    void reload();
  }, [admissionId, tick]);
  const refund = async () => {
    setBusy(true);
    setFailure(null);
    const r = await send(path, "POST", { paymentMethodId: method?.id ?? 0, amount: num(amount) });
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setVoucher(str(r.body.paymentDocumentNo));
    setAmount("");
    await reload();
    onChange?.();
  };
  if (credit === null || (credit <= 0 && voucher === "" && !failure)) return null;
  return (
    <fieldset data-testid="deposit-refund">
      <legend>{t("hbill.refund")}</legend>
      <p data-testid="deposit-credit" data-value={String(Math.round(credit * 100) / 100)}>
        {t("hbill.creditLeft")}: {money(credit)}
      </p>
      {credit > 0 && (
        <>
          <Field label="hbill.method">
            <RecordPicker path="/v1/payment-methods" name="refundMethodId" testId="picker-refundMethodId" value={method} onChange={setMethod} />
          </Field>
          <Field label="hbill.refundAmount">
            <input name="refundAmount" type="number" step="any" placeholder={String(Math.round(credit * 100) / 100)} value={amount} onChange={(e) => setAmount(e.target.value)} />
          </Field>
          <button type="button" data-testid="deposit-refund-pay" disabled={busy || !method} onClick={() => void refund()}>
            {t("hbill.refundPay")}
          </button>
        </>
      )}
      {voucher !== "" && <p data-testid="deposit-refund-voucher">{voucher}</p>}
      <ErrorLine failure={failure} />
    </fieldset>
  );
}
