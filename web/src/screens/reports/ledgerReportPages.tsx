import { FormEvent, ReactNode, useEffect, useReducer, useState } from "react";
import { DateField } from "../../shared/DateField";
import { apiRequest, readBody } from "../../api/request";
import { loadDisplaySettings } from "../../i18n/systemSettings";
import { t } from "../../i18n/translate";
import { storedText, cellText } from "../../i18n/vocabulary";
import { formatBalance, formatDate, formatFigure } from "../../i18n/format";
import { Column as ListColumn, ErrorLine, Failure, ListHead, ListPager, Row, useReply } from "../ListScreen";
import { initialListState, listQueryString, listReducer, readListReply } from "../listQuery";
import { sourceKindText } from "../sourceKinds";
import { AccountCardPicker, Picked, RecordPicker, recordLabel, WarehousePicker } from "../recordPickers";

// Codes of the report routes and their translation keys.
const REPORT_CODES: Record<string, string> = {
  accountCardRequired: "report.err.accountCardRequired",
  accountCardNotFound: "report.err.accountCardNotFound",
};

// Figures come with up to 6 places; they show with 2 unless more are
// needed, grouped as the user's language groups them.
export const amount = (v: unknown): string => formatFigure(v ?? 0);

// A signed balance (credit minus debit) as its size and side.
export const balance = (v: unknown): string => formatBalance(v);

export const day = (v: unknown) => formatDate(String(v ?? "").slice(0, 10));

export interface Column extends ListColumn {
  // The summary member shown in the totals row under this column.
  total?: string;
  showTotal?: (s: Row) => string;
}

interface Filters {
  from: string;
  to: string;
  search: string;
  branchId: string;
  currencyId: string;
  card: Picked | null;
  item: Picked | null;
  warehouse: Picked | null;
}

interface Option {
  id: number;
  label: string;
}

export interface ReportConfig {
  testId: string;
  path: string;
  columns: (s: Row | null) => Column[];
  rowKey: (r: Row, i: number) => string;
  defaultSort?: string;
  dates?: boolean;
  account?: boolean;
  lookups?: boolean;
  // Item and warehouse pickers (itemId, warehouseId).
  itemFilter?: boolean;
  // Query values the screen always sends (a view of a shared route).
  fixed?: Record<string, string>;
  // A check box that sends its name as "1" when ticked.
  flag?: { name: string; label: string };
  // Figures of the summary shown above the table.
  head?: (s: Row, reply: Row) => ReactNode;
  countLabel?: string;
}

async function loadOptions(path: string): Promise<Option[]> {
  try {
    const res = await apiRequest(path);
    if (!res.ok) return [];
    return readListReply<Row>(await readBody(res)).items.map((r) => ({ id: Number(r.id), label: recordLabel(r) }));
  } catch {
    return [];
  }
}

function useLookups(on: boolean) {
  const [branches, setBranches] = useState<Option[]>([]);
  const [currencies, setCurrencies] = useState<Option[]>([]);
  useEffect(() => {
    if (!on) return;
    let live = true;
    void loadOptions("/v1/branches?sortBy=txt&sortDir=asc&page=1&pageSize=500").then((o) => live && setBranches(o));
    void loadOptions("/v1/currencies?sortBy=txt&sortDir=asc&page=1&pageSize=500").then((o) => live && setCurrencies(o));
    return () => {
      live = false;
    };
  }, [on]);
  return { branches, currencies };
}

function filterQuery(cfg: ReportConfig, f: Filters, flag: boolean): Record<string, string> {
  const q: Record<string, string> = { ...(cfg.fixed ?? {}) };
  if (cfg.itemFilter) {
    q.itemId = f.item ? String(f.item.id) : "";
    q.warehouseId = f.warehouse ? String(f.warehouse.id) : "";
  }
  if (cfg.flag && flag) q[cfg.flag.name] = "1";
  if (cfg.account) q.accountCardId = f.card ? String(f.card.id) : "";
  if (cfg.dates) {
    q.from = f.from;
    q.to = f.to;
  }
  if (cfg.lookups) {
    q.branchId = f.branchId;
    q.currencyId = f.currencyId;
  }
  return q;
}

// A report screen: its filters, run, and the result with the summary's
// totals; the server pages and sorts.
export function ReportScreen({ cfg }: { cfg: ReportConfig }) {
  const display = loadDisplaySettings();
  const [state, dispatch] = useReducer(listReducer, display, (d) => initialListState(d, cfg.defaultSort ?? ""));
  const [form, setForm] = useState<Filters>({ from: "", to: "", search: "", branchId: "", currencyId: "", card: null, item: null, warehouse: null });
  const [flag, setFlag] = useState(false);
  const [asked, setAsked] = useState<{ filters: Record<string, string>; run: number } | null>(null);
  // A filter the screen refuses before asking the server.
  const [refused, setRefused] = useState<Failure | null>(null);
  const { branches, currencies } = useLookups(!!cfg.lookups);

  const query = asked ? listQueryString(state, asked.filters) : "";
  const read = useReply(asked ? `${cfg.path}?${query}` : null, asked?.run ?? 0, REPORT_CODES);
  const failure = refused ?? read.failure;
  // A refused run shows no figures of an earlier one.
  const reply = failure ? null : read.body;
  const loading = read.loading;

  function run(e: FormEvent) {
    e.preventDefault();
    if (cfg.account && !form.card) return setRefused({ text: t("report.err.accountCardRequired"), detail: "" });
    setRefused(null);
    dispatch({ type: "search", text: form.search });
    dispatch({ type: "page", page: 1, totalCount: 0 });
    setAsked((a) => ({ filters: filterQuery(cfg, form, flag), run: (a?.run ?? 0) + 1 }));
  }

  const page = reply ? readListReply<Row>(reply) : null;
  const summary = (reply?.summary as Row | undefined) ?? null;
  const columns = cfg.columns(summary);
  const hasTotals = columns.some((c) => c.total || c.showTotal);
  return (
    <section className="list-screen report-screen" data-testid={cfg.testId} data-loading={loading} data-run={asked?.run ?? 0}>
      <form className="list-toolbar report-filters" role="search" onSubmit={run}>
        {cfg.account && (
          <label className="field">
            <span>{t("report.account")}</span>
            <AccountCardPicker name="accountCardId" testId="report-account" value={form.card} onChange={(card) => setForm({ ...form, card })} />
          </label>
        )}
        {cfg.dates && (
          <>
            <label className="field">
              <span>{t("report.from")}</span>
              <DateField name="from" value={form.from} onChange={(v) => setForm({ ...form, from: v })} />
            </label>
            <label className="field">
              <span>{t("report.to")}</span>
              <DateField name="to" value={form.to} onChange={(v) => setForm({ ...form, to: v })} />
            </label>
          </>
        )}
        {cfg.itemFilter && (
          <>
            <label className="field">
              <span>{t("report.item")}</span>
              <RecordPicker path="/v1/items" label={recordLabel} name="itemId" testId="report-item" value={form.item} onChange={(item) => setForm({ ...form, item })} />
            </label>
            <label className="field">
              <span>{t("report.warehouse")}</span>
              <WarehousePicker name="warehouseId" testId="report-warehouse" value={form.warehouse} onChange={(warehouse) => setForm({ ...form, warehouse })} />
            </label>
          </>
        )}
        {cfg.flag && (
          <label className="field">
            <input name={cfg.flag.name} type="checkbox" checked={flag} onChange={(e) => setFlag(e.target.checked)} />
            <span>{t(cfg.flag.label)}</span>
          </label>
        )}
        {cfg.lookups && (
          <>
            <OptionSelect label="field.branch" name="branchId" every="report.allBranches" options={branches} value={form.branchId} onChange={(branchId) => setForm({ ...form, branchId })} />
            <OptionSelect label="report.currency" name="currencyId" every="report.allCurrencies" options={currencies} value={form.currencyId} onChange={(currencyId) => setForm({ ...form, currencyId })} />
          </>
        )}
        <label className="field">
          <span>{t("report.search")}</span>
          <input name="search" type="search" value={form.search} onChange={(e) => setForm({ ...form, search: e.target.value })} />
        </label>
        <button type="submit" data-testid="report-run" disabled={loading}>
          {t("report.run")}
        </button>
      </form>
      <ErrorLine failure={failure} />
      {!asked && !failure && <p data-testid="report-not-run">{t("report.notRun")}</p>}
      {reply && summary && cfg.head && (
        <div className="report-head" data-testid="report-head">
          {cfg.head(summary, reply)}
        </div>
      )}
      {reply && page && (
        <>
          <table className="list-table" data-testid="report-table">
            <ListHead columns={columns} state={state} dispatch={dispatch} />
            <tbody>
              {page.items.map((r, i) => (
                <tr key={cfg.rowKey(r, i)} data-id={cfg.rowKey(r, i)}>
                  {columns.map((c) => (
                    <td key={c.key} data-key={c.key}>
                      <bdi>{c.show ? c.show(r) : cellText(r[c.key])}</bdi>
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
            {hasTotals && summary && (
              <tfoot data-testid="report-totals">
                <tr>
                  {columns.map((c, i) => (
                    <td key={c.key} data-key={c.key}>
                      {c.showTotal ? c.showTotal(summary) : c.total ? amount(summary[c.total]) : i === 0 ? t("report.totals") : ""}
                    </td>
                  ))}
                </tr>
              </tfoot>
            )}
          </table>
          {page.items.length === 0 && <p data-testid="report-empty">{t("report.empty")}</p>}
          <ListPager state={state} dispatch={dispatch} total={page.totalCount} allowAll={display.allowListAll} testId="report-page" countLabel={cfg.countLabel ?? "report.rows"} sizeChoice={false} />
        </>
      )}
    </section>
  );
}

// A choice among records, or every one of them.
function OptionSelect({ label, name, every, options, value, onChange }: { label: string; name: string; every: string; options: Option[]; value: string; onChange: (v: string) => void }) {
  return (
    <label className="field">
      <span>{t(label)}</span>
      <select name={name} value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">{t(every)}</option>
        {options.map((o) => (
          <option key={o.id} value={o.id}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

export function Figure({ label, value, testId }: { label: string; value: string; testId: string }) {
  return (
    <span className="report-figure">
      <span>{t(label)}: </span>
      <output data-testid={testId}>
        <bdi>{value}</bdi>
      </output>
    </span>
  );
}

const codeCol: Column = { key: "accountCardCode", label: "report.code", sort: "code" };

const trialBalance: ReportConfig = {
  testId: "trial-balance",
  path: "/v1/reports/trial-balance",
  defaultSort: "code",
  dates: true,
  countLabel: "report.accountCount",
  rowKey: (r) => String(r.accountCardId),
  columns: () => [
    codeCol,
    { key: "accountCardTxt", label: "report.account", sort: "name" },
    ...["openingDebit", "openingCredit", "periodDebit", "periodCredit", "closingDebit", "closingCredit"].map((k) => ({
      key: k,
      label: `report.${k}`,
      sort: k === "closingDebit" || k === "closingCredit" ? "closingDebit" : undefined,
      show: (r: Row) => amount(r[k]),
      total: k,
    })),
  ],
};

const statement: ReportConfig = {
  testId: "account-statement",
  path: "/v1/reports/account-statement",
  dates: true,
  account: true,
  rowKey: (r) => String(r.lineId),
  head: (s) => (
    <>
      <Figure label="report.account" value={[s.accountCardCode, s.accountCardTxt].filter(Boolean).join(" - ")} testId="statement-account" />
      {s.currencyTxt ? <Figure label="report.currency" value={String(s.currencyTxt)} testId="statement-currency" /> : null}
      <Figure label="report.openingBalance" value={balance(s.openingBalance)} testId="statement-opening" />
      <Figure label="report.closingBalance" value={balance(s.closingBalance)} testId="statement-closing" />
      {Number(s.currencyId) > 0 && (
        <>
          <Figure label="report.openingForeignBalance" value={balance(s.openingForeignBalance)} testId="statement-opening-foreign" />
          <Figure label="report.closingForeignBalance" value={balance(s.closingForeignBalance)} testId="statement-closing-foreign" />
        </>
      )}
    </>
  ),
  // The foreign columns belong to a card kept in a currency.
  columns: (s) => [
    { key: "docDate", label: "report.date", show: (r) => day(r.docDate), showTotal: () => t("report.totals") },
    { key: "documentNo", label: "report.documentNo" },
    { key: "sourceType", label: "report.source", show: (r) => sourceKindText(r.sourceType) },
    { key: "notes", label: "report.notes", show: (r) => storedText(r.notes) },
    { key: "debit", label: "report.debit", show: (r) => amount(r.debit), total: "periodDebit" },
    { key: "credit", label: "report.credit", show: (r) => amount(r.credit), total: "periodCredit" },
    { key: "balance", label: "report.balance", show: (r) => balance(r.balance), showTotal: (x) => balance(x.closingBalance) },
    ...(s && Number(s.currencyId) > 0
      ? [
          { key: "foreignDebit", label: "report.foreignDebit", show: (r: Row) => (r.foreignDebit ? amount(r.foreignDebit) : ""), total: "periodForeignDebit" },
          { key: "foreignCredit", label: "report.foreignCredit", show: (r: Row) => (r.foreignCredit ? amount(r.foreignCredit) : ""), total: "periodForeignCredit" },
          {
            key: "foreignBalance",
            label: "report.foreignBalance",
            show: (r: Row) => ("foreignDebit" in r || "foreignCredit" in r || "foreignBalance" in r ? balance(r.foreignBalance) : ""),
            showTotal: (x: Row) => balance(x.closingForeignBalance),
          },
        ]
      : []),
  ],
};

const foreignBalances: ReportConfig = {
  testId: "foreign-currency-balances",
  path: "/v1/reports/foreign-currency-balances",
  dates: true,
  lookups: true,
  countLabel: "report.rows",
  rowKey: (r) => String(r.accountCardId),
  columns: () => [
    { key: "accountCardCode", label: "report.code" },
    { key: "accountCardTxt", label: "report.account" },
    { key: "currencyTxt", label: "report.currency" },
    { key: "baseBalance", label: "report.baseBalance", show: (r) => balance(r.baseBalance) },
    { key: "foreignBalance", label: "report.foreignBalance", show: (r) => balance(r.foreignBalance) },
  ],
};

const BUCKETS = ["current", "days1To30", "days31To60", "days61To90", "daysOver90", "totalOpen"];

// The twins differ in their keys and in which buckets the server sorts by.
function aging(side: "vendor" | "customer"): ReportConfig {
  const sortable = side === "vendor" ? ["current", "days1To30", "daysOver90", "totalOpen"] : ["current", "totalOpen"];
  return {
    testId: side === "vendor" ? "ap-aging" : "ar-aging",
    path: side === "vendor" ? "/v1/reports/ap-aging" : "/v1/reports/ar-aging",
    defaultSort: `${side}Txt`,
    countLabel: "report.partyCount",
    rowKey: (r) => String(r[`${side}Id`]),
    head: (_s, reply) => (
      <Figure
        label="report.asOf"
        value={String(reply.asOf ?? "")
          .replace("T", " ")
          .replace("Z", " UTC")}
        testId="aging-as-of"
      />
    ),
    columns: (s) => [
      { key: `${side}Code`, label: "report.code", sort: "code", showTotal: () => t("report.totals") },
      { key: `${side}Txt`, label: `report.${side}`, sort: `${side}Txt`, showTotal: () => (s ? `${t("report.partyCount")}: ${String(s[`${side}Count`] ?? 0)}` : "") },
      ...BUCKETS.map((k) => ({ key: k, label: `report.${k}`, sort: sortable.includes(k) ? k : undefined, show: (r: Row) => amount(r[k]), total: k })),
    ],
  };
}

const apAging = aging("vendor");
const arAging = aging("customer");

export const TrialBalancePage = () => <ReportScreen cfg={trialBalance} />;
export const AccountStatementPage = () => <ReportScreen cfg={statement} />;
export const ForeignCurrencyBalancesPage = () => <ReportScreen cfg={foreignBalances} />;
export const ARAgingReportPage = () => <ReportScreen cfg={arAging} />;
export const APAgingReportPage = () => <ReportScreen cfg={apAging} />;
