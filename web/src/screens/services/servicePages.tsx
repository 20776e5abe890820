import { useEffect, useState } from "react";
import { formatAmount } from "../../i18n/format";
import { apiRequest, readBody } from "../../api/request";
import { SERVICE_CODES } from "../../i18n/serviceMessages";
import { t } from "../../i18n/translate";
import { EditorDialog, useWrite } from "../editorDialog";
import { EditorProps, ErrorLine, Failure, failureOf, listPage, ListScreenConfig, offline, Row } from "../ListScreen";
import { readListReply } from "../listQuery";
import { suggestedCode } from "../sales/posCampaignPages";
import { Picked, RecordPicker, storedPick } from "../recordPickers";

// The service catalogue: a service is written whole, its phases and their
// materials with it, and read back with the price and costs the server
// works out from them.
const SERVICES = "/v1/services";

const money = (v: unknown) => (typeof v === "number" ? formatAmount(v) : "");
const flag = (v: unknown) => (v === true ? "✓" : "");

interface Material {
  id?: number;
  item: Picked | null;
  itemUnitId: string;
  qty: string;
}
interface Phase {
  id?: number;
  txt: string;
  phaseNumber: string;
  executionOrder: string;
  phasePrice: string;
  employeeCost: string;
  materials: Material[];
  // The rest of the phase as read, sent back unchanged.
  rest: Row;
}

const str = (v: unknown) => (v === null || v === undefined ? "" : String(v));
const num = (v: string) => (v.trim() === "" ? 0 : Number(v));

function phaseOf(p: Row): Phase {
  const { id, txt, phaseNumber, executionOrder, phasePrice, employeeCost, materials, ...rest } = p;
  return {
    id: Number(id) || undefined,
    txt: str(txt),
    phaseNumber: str(phaseNumber),
    executionOrder: str(executionOrder),
    phasePrice: str(phasePrice),
    employeeCost: str(employeeCost),
    materials: (Array.isArray(materials) ? (materials as Row[]) : []).map((m) => ({
      id: Number(m.id) || undefined,
      item: storedPick(m, "itemId", "itemTxt"),
      itemUnitId: str(m.itemUnitId),
      qty: str(m.qty),
    })),
    rest,
  };
}

function phaseBody(p: Phase): Row {
  return {
    ...p.rest,
    ...(p.id ? { id: p.id } : {}),
    txt: p.txt,
    phaseNumber: num(p.phaseNumber),
    executionOrder: num(p.executionOrder),
    phasePrice: num(p.phasePrice),
    employeeCost: num(p.employeeCost),
    materials: p.materials.map((m) => ({ ...(m.id ? { id: m.id } : {}), itemId: m.item?.id ?? null, itemUnitId: Number(m.itemUnitId) || null, qty: num(m.qty) })),
  };
}

// The unit rows of the chosen item, as a choice of the material's unit.
function UnitChoice({ itemId, value, onChange, name }: { itemId: number | null; value: string; onChange: (v: string) => void; name: string }) {
  const [units, setUnits] = useState<Row[]>([]);
  useEffect(() => {
    let live = true;
    if (!itemId) {
      setUnits([]);
      return;
    }
    apiRequest(`/v1/items/${itemId}/units`)
      .then(async (res) => {
        const rows = res.ok ? readListReply<Row>(await readBody(res)).items : [];
        if (!live) return;
        setUnits(rows);
        // A new material takes the item's first unit.
        if (value === "" && rows.length) onChange(String(rows[0].id));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [itemId]);
  return (
    <select name={name} value={value} onChange={(e) => onChange(e.target.value)}>
      <option value="" />
      {units.map((u) => (
        <option key={String(u.id)} value={String(u.id)}>
          {str(u.unitTxt ?? u.unitName ?? u.txt ?? u.id)}
        </option>
      ))}
    </select>
  );
}

const HEADER_TEXT = ["code", "txt", "txt2", "directSalePrice", "directCost", "displayOrder"] as const;

function ServiceEditor({ row, onDone, onCancel }: EditorProps) {
  const [loaded, setLoaded] = useState<Row | null>(row ? null : {});
  const [loadFailure, setLoadFailure] = useState<Failure | null>(null);
  const [head, setHead] = useState<Record<string, string>>({});
  const [allDepartments, setAllDepartments] = useState(true);
  const [isActive, setIsActive] = useState(true);
  const [department, setDepartment] = useState<Picked | null>(null);
  const [kind, setKind] = useState("");
  const [phases, setPhases] = useState<Phase[]>([]);
  const { failure, busy, write } = useWrite(SERVICE_CODES);

  // The whole service: the list rows carry no children.
  useEffect(() => {
    let live = true;
    const fill = (s: Row) => {
      setLoaded(s);
      setHead(Object.fromEntries(HEADER_TEXT.map((k) => [k, str(s[k])])));
      setAllDepartments(row ? s.allDepartments === true : true);
      setIsActive(s.isActive !== false);
      setDepartment(storedPick(s, "departmentId", "departmentTxt"));
      setKind(str(s.defaultOrderKind));
      setPhases((Array.isArray(s.phases) ? (s.phases as Row[]) : []).map(phaseOf));
    };
    if (!row) {
      fill({});
      suggestedCode(`${SERVICES}/suggest-code`)
        .then((p) => live && setHead((h) => (h.code ? h : { ...h, code: str(p.code) })))
        .catch(() => undefined);
    } else {
      apiRequest(`${SERVICES}/${row.id}`)
        .then(async (res) => {
          if (!live) return;
          if (!res.ok) return setLoadFailure(await failureOf(res, SERVICE_CODES));
          fill(((await readBody(res))?.item ?? {}) as Row);
        })
        .catch(() => live && setLoadFailure(offline()));
    }
    return () => {
      live = false;
    };
  }, [row]);

  const setPhase = (i: number, change: Partial<Phase>) => setPhases((ps) => ps.map((p, k) => (k === i ? { ...p, ...change } : p)));
  const setMaterial = (i: number, j: number, change: Partial<Material>) => setPhases((ps) => ps.map((p, k) => (k === i ? { ...p, materials: p.materials.map((m, n) => (n === j ? { ...m, ...change } : m)) } : p)));

  async function save() {
    const base = loaded ?? {};
    const body: Row = {
      ...base,
      code: head.code ?? "",
      txt: head.txt ?? "",
      txt2: head.txt2 ?? "",
      directSalePrice: num(head.directSalePrice ?? ""),
      directCost: num(head.directCost ?? ""),
      displayOrder: num(head.displayOrder ?? ""),
      allDepartments,
      departmentId: allDepartments ? null : (department?.id ?? null),
      isActive,
      defaultOrderKind: kind,
      phases: phases.map(phaseBody),
    };
    if (await write(row ? `${SERVICES}/${row.id}` : SERVICES, row ? "PUT" : "POST", body)) onDone();
  }

  const text = (key: string, label: string, type = "text") => (
    <label className="field" key={key}>
      <span>{t(label)}</span>
      <input name={key} type={type} step={type === "number" ? "any" : undefined} value={head[key] ?? ""} onChange={(e) => setHead((h) => ({ ...h, [key]: e.target.value }))} />
    </label>
  );

  return (
    <EditorDialog title={row ? t("list.edit") : t("list.new")} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy || loaded === null}>
      <ErrorLine failure={loadFailure} />
      {text("code", "field.code")}
      {text("txt", "field.txt")}
      {text("txt2", "field.txt2")}
      <label className="field">
        <span>{t("service.allDepartments")}</span>
        <input name="allDepartments" type="checkbox" checked={allDepartments} onChange={(e) => setAllDepartments(e.target.checked)} />
      </label>
      {!allDepartments && (
        <label className="field">
          <span>{t("service.department")}</span>
          <RecordPicker path="/v1/departments" name="departmentId" testId="picker-departmentId" value={department} onChange={setDepartment} />
        </label>
      )}
      {text("directSalePrice", "service.directSalePrice", "number")}
      {text("directCost", "service.directCost", "number")}
      <label className="field">
        <span>{t("service.orderKind")}</span>
        <select name="defaultOrderKind" value={kind} onChange={(e) => setKind(e.target.value)}>
          {["", "Lab", "Radiology"].map((k) => (
            <option key={k} value={k}>
              {t(`service.orderKind.${k || "none"}`)}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>{t("field.isActive")}</span>
        <input name="isActive" type="checkbox" checked={isActive} onChange={(e) => setIsActive(e.target.checked)} />
      </label>
      <fieldset className="service-phases" data-testid="service-phases">
        <legend>{t("service.phases")}</legend>
        {phases.map((p, i) => (
          <div className="service-phase" data-testid={`phase-${i}`} key={i}>
            {(
              [
                ["txt", "field.txt", "text"],
                ["phaseNumber", "service.phaseNumber", "number"],
                ["executionOrder", "service.executionOrder", "number"],
                ["phasePrice", "service.phasePrice", "number"],
                ["employeeCost", "service.employeeCost", "number"],
              ] as const
            ).map(([key, label, type]) => (
              <label className="field" key={key}>
                <span>{t(label)}</span>
                <input name={`phase-${i}-${key}`} type={type} step={type === "number" ? "any" : undefined} value={p[key]} onChange={(e) => setPhase(i, { [key]: e.target.value })} />
              </label>
            ))}
            <div className="service-materials" data-testid={`phase-${i}-materials`}>
              <span>{t("service.materials")}</span>
              {p.materials.map((m, j) => (
                <div className="service-material" data-testid={`phase-${i}-material-${j}`} key={j}>
                  <RecordPicker path="/v1/items" name={`material-${i}-${j}-item`} testId={`picker-material-${i}-${j}`} value={m.item} onChange={(item) => setMaterial(i, j, { item, itemUnitId: "" })} />
                  <UnitChoice itemId={m.item?.id ?? null} name={`material-${i}-${j}-unit`} value={m.itemUnitId} onChange={(v) => setMaterial(i, j, { itemUnitId: v })} />
                  <input name={`material-${i}-${j}-qty`} type="number" step="any" aria-label={t("service.qty")} value={m.qty} onChange={(e) => setMaterial(i, j, { qty: e.target.value })} />
                  <button type="button" className="secondary" onClick={() => setPhase(i, { materials: p.materials.filter((_, n) => n !== j) })}>
                    {t("service.removeMaterial")}
                  </button>
                </div>
              ))}
              <button type="button" className="secondary" data-testid={`phase-${i}-add-material`} onClick={() => setPhase(i, { materials: [...p.materials, { item: null, itemUnitId: "", qty: "1" }] })}>
                {t("service.addMaterial")}
              </button>
            </div>
            <button type="button" className="secondary" onClick={() => setPhases((ps) => ps.filter((_, k) => k !== i))}>
              {t("service.removePhase")}
            </button>
          </div>
        ))}
        <button
          type="button"
          className="secondary"
          data-testid="add-phase"
          onClick={() => setPhases((ps) => [...ps, { txt: "", phaseNumber: String(ps.length + 1), executionOrder: String(ps.length + 1), phasePrice: "", employeeCost: "", materials: [], rest: {} }])}
        >
          {t("service.addPhase")}
        </button>
      </fieldset>
    </EditorDialog>
  );
}

const services: ListScreenConfig = {
  testId: "services",
  path: SERVICES,
  defaultSort: "code",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "departmentTxt", label: "service.department", sort: "department", show: (r) => (r.allDepartments === true ? t("service.allDepartments") : str(r.departmentTxt)) },
    { key: "salePrice", label: "service.salePrice", show: (r) => money(r.salePrice) },
    { key: "totalCost", label: "service.totalCost", show: (r) => money(r.totalCost) },
    { key: "companyProfit", label: "service.companyProfit", show: (r) => money(r.companyProfit) },
    { key: "isActive", label: "field.isActive", show: (r) => flag(r.isActive) },
  ],
  fields: [],
  editor: ServiceEditor,
  codes: SERVICE_CODES,
};

export const ServicesPage = listPage(services);

// The medical operations catalogue: an operation is a package of services
// with their quantities; its price and cost are worked out by the server
// from the services' current figures.
const OPERATIONS = "/v1/medical-operations";

interface OperationService {
  id?: number;
  service: Picked | null;
  quantity: string;
}

function MedicalOperationEditor({ row, onDone, onCancel }: EditorProps) {
  const [loaded, setLoaded] = useState<Row | null>(row ? null : {});
  const [loadFailure, setLoadFailure] = useState<Failure | null>(null);
  const [head, setHead] = useState<Record<string, string>>({});
  const [allDepartments, setAllDepartments] = useState(true);
  const [department, setDepartment] = useState<Picked | null>(null);
  const [special, setSpecial] = useState(false);
  const [lines, setLines] = useState<OperationService[]>([]);
  const { failure, busy, write } = useWrite(SERVICE_CODES);
  useEffect(() => {
    let live = true;
    const fill = (o: Row) => {
      setLoaded(o);
      setHead({ code: str(o.code), txt: str(o.txt), txt2: str(o.txt2), specialPrice: str(o.specialPrice ?? "") });
      setAllDepartments(row ? o.allDepartments === true : true);
      setDepartment(storedPick(o, "departmentId", "departmentTxt"));
      setSpecial(o.isSpecialPrice === true);
      setLines((Array.isArray(o.services) ? (o.services as Row[]) : []).map((s) => ({ id: Number(s.id) || undefined, service: storedPick(s, "serviceId", "serviceTxt"), quantity: str(s.quantity) })));
    };
    if (!row) {
      fill({});
      suggestedCode(`${OPERATIONS}/suggest-code`)
        .then((p) => live && setHead((h) => (h.code ? h : { ...h, code: str(p.code) })))
        .catch(() => undefined);
    } else {
      apiRequest(`${OPERATIONS}/${row.id}`)
        .then(async (res) => {
          if (!live) return;
          if (!res.ok) return setLoadFailure(await failureOf(res, SERVICE_CODES));
          fill(((await readBody(res))?.item ?? {}) as Row);
        })
        .catch(() => live && setLoadFailure(offline()));
    }
    return () => {
      live = false;
    };
  }, [row]);
  const setLine = (i: number, change: Partial<OperationService>) => setLines((ls) => ls.map((l, k) => (k === i ? { ...l, ...change } : l)));
  async function save() {
    const body: Row = {
      ...(loaded ?? {}),
      code: head.code ?? "",
      txt: head.txt ?? "",
      txt2: head.txt2 ?? "",
      allDepartments,
      departmentId: allDepartments ? null : (department?.id ?? null),
      isSpecialPrice: special,
      specialPrice: num(head.specialPrice ?? ""),
      services: lines.map((l) => ({ ...(l.id ? { id: l.id } : {}), serviceId: l.service?.id ?? 0, quantity: num(l.quantity) || 1 })),
      contractPrices: Array.isArray(loaded?.contractPrices) ? (loaded!.contractPrices as Row[]).map((c) => ({ id: c.id, contractAccountId: c.contractAccountId, price: c.price })) : [],
    };
    if (await write(row ? `${OPERATIONS}/${row.id}` : OPERATIONS, row ? "PUT" : "POST", body)) onDone();
  }
  const text = (key: string, label: string, type = "text") => (
    <label className="field" key={key}>
      <span>{t(label)}</span>
      <input name={key} type={type} step={type === "number" ? "any" : undefined} value={head[key] ?? ""} onChange={(e) => setHead((h) => ({ ...h, [key]: e.target.value }))} />
    </label>
  );
  return (
    <EditorDialog title={row ? t("list.edit") : t("list.new")} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy || loaded === null}>
      <ErrorLine failure={loadFailure} />
      {text("code", "field.code")}
      {text("txt", "field.txt")}
      {text("txt2", "field.txt2")}
      <label className="field">
        <span>{t("service.allDepartments")}</span>
        <input name="allDepartments" type="checkbox" checked={allDepartments} onChange={(e) => setAllDepartments(e.target.checked)} />
      </label>
      {!allDepartments && (
        <label className="field">
          <span>{t("service.department")}</span>
          <RecordPicker path="/v1/departments" name="departmentId" testId="picker-departmentId" value={department} onChange={setDepartment} />
        </label>
      )}
      <label className="field">
        <span>{t("operation.isSpecialPrice")}</span>
        <input name="isSpecialPrice" type="checkbox" checked={special} onChange={(e) => setSpecial(e.target.checked)} />
      </label>
      {special && text("specialPrice", "operation.specialPrice", "number")}
      <fieldset data-testid="operation-services">
        <legend>{t("operation.services")}</legend>
        {lines.map((l, i) => (
          <div className="service-material" data-testid={`operation-service-${i}`} key={i}>
            <RecordPicker path={SERVICES} name={`service-${i}`} testId={`picker-service-${i}`} value={l.service} onChange={(service) => setLine(i, { service })} />
            <input name={`service-${i}-quantity`} type="number" aria-label={t("service.qty")} value={l.quantity} onChange={(e) => setLine(i, { quantity: e.target.value })} />
            <button type="button" className="secondary" onClick={() => setLines((ls) => ls.filter((_, k) => k !== i))}>
              {t("service.removeMaterial")}
            </button>
          </div>
        ))}
        <button type="button" className="secondary" data-testid="operation-add-service" onClick={() => setLines((ls) => [...ls, { service: null, quantity: "1" }])}>
          {t("operation.addService")}
        </button>
      </fieldset>
    </EditorDialog>
  );
}

const operations: ListScreenConfig = {
  testId: "medical-operations",
  path: OPERATIONS,
  defaultSort: "code",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "servicesCount", label: "operation.services" },
    { key: "calculatedServicesPrice", label: "service.salePrice", show: (r) => money(r.calculatedServicesPrice) },
    { key: "calculatedServicesCost", label: "service.totalCost", show: (r) => money(r.calculatedServicesCost) },
    { key: "actualSalePrice", label: "operation.actualSalePrice", show: (r) => money(r.actualSalePrice) },
    { key: "actualProfit", label: "operation.actualProfit", show: (r) => money(r.actualProfit) },
  ],
  fields: [],
  editor: MedicalOperationEditor,
  codes: SERVICE_CODES,
};

export const MedicalOperationsPage = listPage(operations);
