import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { CLINICAL_ORDER_CODES } from "../../i18n/clinicalOrderMessages";
import { t } from "../../i18n/translate";
import { statusWord } from "../../i18n/vocabulary";
import { useWrite } from "../editorDialog";
import { EpisodeChargesPanel } from "./hospitalPages";
import { ErrorLine, Failure, failureOf, offline, Row } from "../ListScreen";
import { PartyPicker, Picked, RecordPicker } from "../recordPickers";

// The pharmacy's drug orders (lines, dispensing, returns) and the lab
// desk's lab and radiology orders (tests, collection, results with the
// test's components, approval). Orders of a visit episode charge it; its
// charges show beside the order.
const PHARMACY = "/v1/pharmacy-orders";
const LAB = "/v1/lab-orders";
const PATIENT = 6;

const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const num = (v: string | undefined) => (v === undefined || v.trim() === "" ? 0 : Number(v));

// One GET, read again whenever tick changes.
function useFetched(path: string | null, tick: number): { body: Record<string, unknown> | null; failure: Failure | null } {
  const [body, setBody] = useState<Record<string, unknown> | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    apiRequest(path)
      .then(async (res) => {
        if (!live) return;
        if (!res.ok) return setFailure(await failureOf(res, CLINICAL_ORDER_CODES));
        setFailure(null);
        setBody((await readBody(res)) as Record<string, unknown> | null);
      })
      .catch(() => live && setFailure(offline()));
    return () => {
      live = false;
    };
  }, [path, tick]);
  return { body, failure };
}

// The order read again after a write that succeeded (its inputs cleared),
// and the list told.
function useReread(onChanged: () => void, clear: () => void) {
  const [tick, setTick] = useState(0);
  const done = async (ok: boolean) => {
    if (!ok) return;
    clear();
    setTick((n) => n + 1);
    onChanged();
  };
  return { tick, done };
}

function OrderList({ items, selected, onSelect, testId, kind }: { items: Row[]; selected: number; onSelect: (id: number) => void; testId: string; kind?: boolean }) {
  if (items.length === 0) return <p data-testid="list-empty">{t("list.empty")}</p>;
  return (
    <table data-testid={testId}>
      <thead>
        <tr>
          <th>{t("field.id")}</th>
          <th>{t("orders.patient")}</th>
          {kind && <th>{t("orders.kind")}</th>}
          <th>{t("orders.status")}</th>
          <th>{t("orders.episode")}</th>
        </tr>
      </thead>
      <tbody>
        {items.map((o) => (
          <tr key={str(o.id)} data-testid="order-row" data-id={str(o.id)} data-status={str(o.status)} className={Number(o.id) === selected ? "selected" : ""} onClick={() => onSelect(Number(o.id))}>
            <td>{str(o.id)}</td>
            <td>{str(o.patientTxt)}</td>
            {kind && <td>{str(o.kind)}</td>}
            <td>{statusWord(o.status)}</td>
            <td>{Number(o.episodeId) > 0 ? str(o.episodeId) : ""}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function NewOrder({ onMade, path, kind }: { onMade: (id: number) => void; path: string; kind?: string }) {
  const [patient, setPatient] = useState<Picked | null>(null);
  const [notes, setNotes] = useState("");
  const [failure, setFailure] = useState<Failure | null>(null);
  const make = async () => {
    setFailure(null);
    try {
      const body: Record<string, unknown> = { patientAccountId: patient?.id ?? 0, notes };
      if (kind) body.kind = kind;
      const res = await apiRequest(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
      if (!res.ok) return setFailure(await failureOf(res, CLINICAL_ORDER_CODES));
      onMade(Number(((await readBody(res))?.item as Row | undefined)?.id));
    } catch {
      setFailure(offline());
    }
  };
  return (
    <fieldset data-testid="order-new">
      <legend>{t("orders.new")}</legend>
      <PartyPicker type={PATIENT} name="patientAccountId" testId="picker-patientAccountId" value={patient} onChange={setPatient} />
      <input name="notes" placeholder={t("orders.notes")} value={notes} onChange={(e) => setNotes(e.target.value)} />
      <button type="button" data-testid="order-create" onClick={() => void make()}>
        {t("orders.create")}
      </button>
      <ErrorLine failure={failure} />
    </fieldset>
  );
}

function PharmacyOrder({ id, onChanged }: { id: number; onChanged: () => void }) {
  const [qty, setQty] = useState<Record<string, string>>({});
  const { tick, done } = useReread(onChanged, () => setQty({}));
  const { body, failure: readFailure } = useFetched(`${PHARMACY}/${id}`, tick);
  const [item, setItem] = useState<Picked | null>(null);
  const [addQty, setAddQty] = useState("1");
  const [dose, setDose] = useState("");
  const { failure, busy, write } = useWrite(CLINICAL_ORDER_CODES);
  const order = (body?.item ?? {}) as Row;
  const lines = (body?.lines ?? []) as Row[];
  const asked = () => lines.filter((l) => num(qty[str(l.id)]) > 0).map((l) => ({ lineId: l.id, qty: num(qty[str(l.id)]) }));
  const closed = ["Dispensed", "Closed"].includes(str(order.status).trim());
  return (
    <section data-testid="pharmacy-order" data-status={str(order.status)}>
      <h3>
        #{id} · {str(order.patientTxt)} · <span data-testid="order-status">{statusWord(order.status)}</span>
      </h3>
      <ErrorLine failure={readFailure ?? failure} />
      <table data-testid="order-lines">
        <thead>
          <tr>
            <th>{t("orders.item")}</th>
            <th>{t("orders.qty")}</th>
            <th>{t("orders.dispensed")}</th>
            <th>{t("orders.unitPrice")}</th>
            <th>{t("orders.dose")}</th>
            <th>{t("orders.status")}</th>
            <th>{t("orders.now")}</th>
          </tr>
        </thead>
        <tbody>
          {lines.map((l) => (
            <tr key={str(l.id)} data-testid="order-line" data-status={str(l.status)}>
              <td>{str(l.itemTxt)}</td>
              <td>{str(l.qty)}</td>
              <td data-testid="line-dispensed">{str(l.dispensedQty)}</td>
              <td>{str(l.unitPrice)}</td>
              <td>{str(l.doseTxt)}</td>
              <td data-testid="line-status">{statusWord(l.status)}</td>
              <td>
                <input name={`qty-${str(l.id)}`} type="number" step="any" value={qty[str(l.id)] ?? ""} onChange={(e) => setQty((s) => ({ ...s, [str(l.id)]: e.target.value }))} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="actions">
        <button type="button" data-testid="order-dispense" disabled={busy || closed} onClick={() => void write(`${PHARMACY}/${id}/dispense`, "POST", { lines: asked() }).then(done)}>
          {t("orders.dispense")}
        </button>
        <button type="button" data-testid="order-dispense-all" disabled={busy || closed} onClick={() => void write(`${PHARMACY}/${id}/dispense-full`, "POST", {}).then(done)}>
          {t("orders.dispenseAll")}
        </button>
        <button type="button" data-testid="order-return" disabled={busy} onClick={() => void write(`${PHARMACY}/${id}/return`, "POST", { lines: asked() }).then(done)}>
          {t("orders.return")}
        </button>
      </div>
      {!closed && (
        <fieldset data-testid="order-add-line">
          <legend>{t("orders.addLine")}</legend>
          <RecordPicker path="/v1/items" name="itemId" testId="picker-itemId" value={item} onChange={setItem} />
          <input name="addQty" type="number" step="any" value={addQty} onChange={(e) => setAddQty(e.target.value)} />
          <textarea name="doseBody" placeholder={t("orders.dose")} value={dose} onChange={(e) => setDose(e.target.value)} />
          <button type="button" data-testid="order-line-add" disabled={busy || !item} onClick={() => void write(`${PHARMACY}/${id}/lines`, "POST", { itemId: item?.id ?? 0, qty: num(addQty), doseBody: dose }).then(done)}>
            {t("orders.add")}
          </button>
        </fieldset>
      )}
      {Number(order.episodeId) > 0 && <EpisodeChargesPanel key={tick} episodeId={Number(order.episodeId)} />}
    </section>
  );
}

export function PharmacyOrdersPage() {
  const [status, setStatus] = useState("");
  const [tick, setTick] = useState(0);
  const [selected, setSelected] = useState(0);
  const { body, failure } = useFetched(`${PHARMACY}${status ? `?status=${encodeURIComponent(status)}` : ""}`, tick);
  const items = (body?.items ?? []) as Row[];
  return (
    <section className="clinical-orders" data-testid="pharmacy-orders">
      <div className="toolbar">
        <select name="status" aria-label={t("orders.status")} value={status} onChange={(e) => setStatus(e.target.value)}>
          <option value="">{t("orders.allStatuses")}</option>
          {["Submitted", "Partial", "Dispensed", "Open", "Closed"].map((s) => (
            <option key={s} value={s}>
              {statusWord(s)}
            </option>
          ))}
        </select>
      </div>
      <ErrorLine failure={failure} />
      <NewOrder
        path={PHARMACY}
        onMade={(id) => {
          setSelected(id);
          setTick((n) => n + 1);
        }}
      />
      <OrderList items={items} selected={selected} onSelect={setSelected} testId="pharmacy-order-list" />
      {selected > 0 && <PharmacyOrder key={selected} id={selected} onChanged={() => setTick((n) => n + 1)} />}
    </section>
  );
}

interface Component {
  id: number;
  txt: string;
  resultType: string;
}

// A test line's result: its text and one value per component of its test.
function ResultLine({ line, value, onChange }: { line: Row; value: Record<string, string>; onChange: (k: string, v: string) => void }) {
  const [components, setComponents] = useState<Component[]>([]);
  const service = Number(line.serviceId);
  useEffect(() => {
    if (!(service > 0)) return;
    let live = true;
    apiRequest(`/v1/services/${service}/result-components`)
      .then(async (res) => {
        if (live && res.ok) setComponents(((await readBody(res))?.items ?? []) as Component[]);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [service]);
  const stored = (Array.isArray(line.components) ? line.components : []) as Row[];
  return (
    <tr data-testid="lab-line" data-status={str(line.status)}>
      <td>{str(line.serviceTxt)}</td>
      <td data-testid="lab-line-status">{statusWord(line.status)}</td>
      <td>
        <input name={`result-${str(line.id)}`} value={value.resultTxt ?? str(line.resultTxt)} onChange={(e) => onChange("resultTxt", e.target.value)} />
      </td>
      <td>
        {components.map((c) => {
          const had = stored.find((s) => Number(s.componentId) === c.id);
          return (
            <label key={c.id} className="field" data-testid="lab-component" data-flag={str(had?.flag)}>
              <span>{c.txt}</span>
              <input name={`component-${str(line.id)}-${c.id}`} value={value[`c${c.id}`] ?? str(had?.valueTxt)} onChange={(e) => onChange(`c${c.id}`, e.target.value)} />
              {str(had?.flag) && <em>{str(had?.flag)}</em>}
            </label>
          );
        })}
      </td>
    </tr>
  );
}

function LabOrder({ id, onChanged }: { id: number; onChanged: () => void }) {
  const [entered, setEntered] = useState<Record<string, Record<string, string>>>({});
  const { tick, done } = useReread(onChanged, () => setEntered({}));
  const { body, failure: readFailure } = useFetched(`${LAB}/${id}`, tick);
  const [service, setService] = useState<Picked | null>(null);
  const { failure, busy, write } = useWrite(CLINICAL_ORDER_CODES);
  const order = (body?.item ?? {}) as Row;
  const lines = (body?.lines ?? []) as Row[];
  const results = () =>
    lines.map((l) => {
      const v = entered[str(l.id)] ?? {};
      const components = Object.entries(v)
        .filter(([k]) => k.startsWith("c"))
        .map(([k, val]) => ({ componentId: Number(k.slice(1)), valueTxt: val, numeric: Number.isFinite(Number(val)) ? Number(val) : 0 }));
      return { lineId: l.id, resultTxt: v.resultTxt ?? str(l.resultTxt), components };
    });
  const approved = str(order.status) === "Approved";
  return (
    <section data-testid="lab-order" data-status={str(order.status)}>
      <h3>
        #{id} · {str(order.patientTxt)} · {str(order.kind)} · <span data-testid="order-status">{statusWord(order.status)}</span>
      </h3>
      <ErrorLine failure={readFailure ?? failure} />
      <table data-testid="lab-lines">
        <tbody>
          {lines.map((l) => (
            <ResultLine key={str(l.id)} line={l} value={entered[str(l.id)] ?? {}} onChange={(k, v) => setEntered((s) => ({ ...s, [str(l.id)]: { ...(s[str(l.id)] ?? {}), [k]: v } }))} />
          ))}
        </tbody>
      </table>
      {!approved && (
        <div className="actions">
          <button type="button" data-testid="lab-collect" disabled={busy} onClick={() => void write(`${LAB}/${id}/collect`, "POST", {}).then(done)}>
            {t("orders.collect")}
          </button>
          <button type="button" data-testid="lab-results" disabled={busy || lines.length === 0} onClick={() => void write(`${LAB}/${id}/results`, "POST", { lines: results() }).then(done)}>
            {t("orders.saveResults")}
          </button>
        </div>
      )}
      <button type="button" data-testid="lab-approve" disabled={busy} onClick={() => void write(`${LAB}/${id}/approve`, "POST", {}).then(done)}>
        {t("orders.approve")}
      </button>
      {["Requested", "Collected"].includes(str(order.status)) && (
        <fieldset data-testid="lab-add-line">
          <legend>{t("orders.addTest")}</legend>
          <RecordPicker path="/v1/services" name="serviceId" testId="picker-serviceId" value={service} onChange={setService} />
          <button type="button" data-testid="lab-line-add" disabled={busy || !service} onClick={() => void write(`${LAB}/${id}/lines`, "POST", { serviceId: service?.id ?? 0 }).then(done)}>
            {t("orders.add")}
          </button>
        </fieldset>
      )}
      {Number(order.episodeId) > 0 && <EpisodeChargesPanel key={tick} episodeId={Number(order.episodeId)} />}
    </section>
  );
}

// The lab desk's orders of one kind: lab-orders shows "Lab", and
// radiology-orders "Radiology".
export function LabOrdersPage({ entry }: { entry?: string }) {
  const kind = entry === "radiology-orders" ? "Radiology" : "Lab";
  const [status, setStatus] = useState("");
  const [tick, setTick] = useState(0);
  const [selected, setSelected] = useState(0);
  const q = new URLSearchParams({ kind });
  if (status) q.set("status", status);
  const { body, failure } = useFetched(`${LAB}?${q.toString()}`, tick);
  const items = (body?.items ?? []) as Row[];
  return (
    <section className="clinical-orders" data-testid={entry === "radiology-orders" ? "radiology-orders" : "lab-orders"}>
      <div className="toolbar">
        <select name="status" aria-label={t("orders.status")} value={status} onChange={(e) => setStatus(e.target.value)}>
          <option value="">{t("orders.allStatuses")}</option>
          {["Requested", "Collected", "ResultEntered", "Approved"].map((s) => (
            <option key={s} value={s}>
              {statusWord(s)}
            </option>
          ))}
        </select>
      </div>
      <ErrorLine failure={failure} />
      <NewOrder
        path={LAB}
        kind={kind}
        onMade={(id) => {
          setSelected(id);
          setTick((n) => n + 1);
        }}
      />
      <OrderList items={items} selected={selected} onSelect={setSelected} testId="lab-order-list" kind />
      {selected > 0 && <LabOrder key={selected} id={selected} onChanged={() => setTick((n) => n + 1)} />}
    </section>
  );
}
