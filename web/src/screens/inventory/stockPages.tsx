import { FormEvent, useEffect, useMemo, useReducer, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { loadDisplaySettings } from "../../i18n/systemSettings";
import { t } from "../../i18n/translate";
import { Column, ErrorLine, Failure, failureOf, ListHead, ListPager, ListScreen, ListScreenConfig, ListToolbar, offline, Row } from "../ListScreen";
import { initialListState, listQueryString, listReducer, readListReply } from "../listQuery";
import { pickers, recordLabel, recordPicker } from "../recordPickers";

const mark = (key: string) => (r: Row) => (r[key] === true ? "✓" : "✗");
const id = (key: string, label: string) => ({ key, label, kind: "id" as const });
// The branch the list keeps to, by name.
const BranchFilter = recordPicker({ path: "/v1/branches", label: recordLabel });
const cardPicker = (shownKey: string) => recordPicker({ path: "/v1/account-cards", shownKey, label: recordLabel });

// Every field of the warehouse write, its branch picked by name.
const warehouses: ListScreenConfig = {
  testId: "warehouses",
  path: "/v1/warehouses",
  defaultSort: "txt",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "parentTxt", label: "field.parent", sort: "parent" },
    { key: "phone1", label: "field.phone" },
    { key: "accountInventoryTxt", label: "stock.card.inventory" },
    { key: "soldTxt", label: "stock.card.sales" },
    { key: "differenceTxt", label: "stock.card.costOfSales" },
    { key: "isActive", label: "field.isActive", show: mark("isActive") },
    { key: "isActiveReorderPoint", label: "field.reorderAlerts", show: mark("isActiveReorderPoint") },
  ],
  fields: [
    {
      key: "code",
      label: "field.code",
      suggest: { path: (row) => `/v1/warehouses/suggest-code${row ? `?excludeId=${row.id}` : ""}`, reply: "code", label: "list.suggest" },
    },
    { key: "txt", label: "field.txt" },
    { key: "txt2", label: "field.txt2" },
    { ...id("parentId", "field.parentId"), control: pickers.parentWarehouse },
    { key: "type", label: "field.type" },
    { key: "phone1", label: "field.phone" },
    { key: "phone2", label: "field.phone2" },
    { ...id("countryId", "field.countryId"), control: pickers.country },
    { key: "address", label: "field.address" },
    { key: "latitude", label: "field.latitude" },
    { key: "longitude", label: "field.longitude" },
    { key: "date", label: "field.date" },
    // The cards a new warehouse takes from the chart unless others are chosen.
    { ...id("accountInventoryId", "stock.card.inventory"), control: cardPicker("accountInventoryTxt") },
    { ...id("soldId", "stock.card.sales"), control: cardPicker("soldTxt") },
    { ...id("differenceId", "stock.card.costOfSales"), control: cardPicker("differenceTxt") },
    { ...id("costCenterId", "item.costCenter"), control: pickers.costCenter },
    { ...id("branchId", "field.branch"), control: pickers.branch },
    { ...id("keeperAccountId", "field.keeperAccountId"), control: pickers.keeper },
    { key: "notes", label: "field.notes" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
    { key: "isActiveReorderPoint", label: "field.reorderAlerts", kind: "bool" },
  ],
  blank: { isActive: true, isActiveReorderPoint: true },
  codes: {
    invalidBranch: "list.err.invalidBranch",
    invalidAccountCard: "list.err.invalidAccountCard",
    invalidCostCenter: "list.err.invalidCostCenter",
    invalidCountry: "stock.err.invalidCountry",
    invalidKeeper: "stock.err.invalidKeeper",
    invalidDate: "stock.err.invalidDate",
  },
};

// The warehouse tree with the list's branch and level filters.
export function WarehousesPage({ startNew }: { startNew?: boolean }) {
  const [branch, setBranch] = useState("");
  const [level, setLevel] = useState("");
  const [applied, setApplied] = useState<Record<string, string>>({});
  const cfg = useMemo(() => ({ ...warehouses, query: applied }), [applied]);
  function apply(e: FormEvent) {
    e.preventDefault();
    setApplied({ branchId: branch.trim(), parentId: level });
  }
  return (
    <div className="stock-screen">
      <form className="list-toolbar" data-testid="warehouse-filters" onSubmit={apply}>
        <label>
          <span>{t("stock.filterBranch")}</span>
          <BranchFilter name="branchFilter" value={branch} onChange={setBranch} row={null} />
        </label>
        <label>
          <span>{t("stock.filterLevel")}</span>
          <select name="levelFilter" value={level} onChange={(e) => setLevel(e.target.value)}>
            <option value="">{t("stock.levelAll")}</option>
            <option value="root">{t("stock.levelRoots")}</option>
          </select>
        </label>
        <button type="submit" className="secondary" data-testid="warehouse-filter-apply">
          {t("stock.filterApply")}
        </button>
      </form>
      <ListScreen cfg={cfg} startNew={startNew} />
    </div>
  );
}

const ALERTS = "/v1/inventory/reorder-alerts";

const alertColumns: Column[] = [
  { key: "itemCode", label: "field.code", sort: "code" },
  { key: "itemTxt", label: "field.item", sort: "itemTxt" },
  { key: "warehouseTxt", label: "field.warehouse", sort: "warehouse" },
  { key: "onHandQty", label: "field.onHand", sort: "onHand" },
  { key: "demandValue", label: "field.demand", sort: "demand" },
  { key: "unitName", label: "field.unit" },
  { key: "barcodeTxt", label: "field.barcode" },
];

async function getJson(path: string, set: (body: Record<string, unknown> | null) => void): Promise<Failure | null> {
  try {
    const res = await apiRequest(path);
    if (!res.ok) return failureOf(res);
    set(await readBody(res));
    return null;
  } catch {
    return offline();
  }
}

// The items at or below their reorder level per warehouse: a read-only
// list with the server's search, sort and pages, and the count of alerts.
export function ReorderAlertsPage() {
  const display = loadDisplaySettings();
  const [state, dispatch] = useReducer(listReducer, display, (d) => initialListState(d, "itemTxt"));
  const [rows, setRows] = useState<Row[]>([]);
  const [total, setTotal] = useState(0);
  const [alerts, setAlerts] = useState<number | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [loading, setLoading] = useState(true);
  const [tick, setTick] = useState(0);
  const query = listQueryString(state);

  useEffect(() => {
    let live = true;
    setLoading(true);
    void (async () => {
      const failed = await getJson(`${ALERTS}?${query}`, (body) => {
        if (!live) return;
        const page = readListReply<Row>(body);
        setRows(page.items);
        setTotal(page.totalCount);
      });
      if (!live) return;
      const countFailed = failed ?? (await getJson(`${ALERTS}/count`, (body) => live && setAlerts(Number(body?.totalCount ?? 0))));
      if (!live) return;
      setFailure(countFailed);
      setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, [query, tick]);

  return (
    <section className="list-screen" data-testid="reorder-alerts" data-loading={loading}>
      <ListToolbar dispatch={dispatch}>
        <button type="button" className="secondary" data-testid="list-refresh" onClick={() => setTick((n) => n + 1)}>
          {t("list.refresh")}
        </button>
        <span className="badge" data-testid="reorder-count">
          {t("stock.reorderCount")}: {alerts ?? "…"}
        </span>
      </ListToolbar>
      <ErrorLine failure={failure} />
      <table className="list-table" data-testid="list-table">
        <ListHead columns={alertColumns} state={state} dispatch={dispatch} />
        <tbody>
          {rows.map((r) => (
            <tr key={`${r.itemId}-${r.warehouseId}`}>
              {alertColumns.map((c) => (
                <td key={c.key}>{r[c.key] === null || r[c.key] === undefined ? "" : String(r[c.key])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      {!loading && rows.length === 0 && !failure && <p data-testid="list-empty">{t("list.empty")}</p>}
      <ListPager state={state} dispatch={dispatch} total={total} allowAll={display.allowListAll} />
    </section>
  );
}
