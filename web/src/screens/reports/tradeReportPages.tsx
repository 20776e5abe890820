import type { ScreenProps } from "../ScreenHost";
import { t } from "../../i18n/translate";
import type { Row } from "../ListScreen";
import { amount, Column, day, Figure, ReportConfig, ReportScreen } from "./ledgerReportPages";
import { sourceKindText } from "../sourceKinds";

// The trade, stock, money and ledger reports on the shared report screen;
// each server report has one fixed order, so no column sorts.

const qty = (k: string): Column => ({ key: k, label: `report.${k}`, show: (r: Row) => amount(r[k]), total: k });
const money = (k: string): Column => ({ key: k, label: `report.${k}`, show: (r: Row) => amount(r[k]), total: k });
const count = (s: Row | null, k: string) => (s ? `${t(`report.${k}`)}: ${String(s[k] ?? 0)}` : "");

const PERIOD_PATHS = { sales: "/v1/reports/sales-by-period", purchases: "/v1/reports/purchases-by-period" };

function tradePeriod(side: "sales" | "purchases"): ReportConfig {
  const party = side === "sales" ? "customer" : "vendor";
  return {
    testId: `report-${side}-period`,
    path: PERIOD_PATHS[side],
    dates: true,
    countLabel: "report.invoiceCount",
    rowKey: (r) => String(r[side === "sales" ? "salesInvoiceId" : "purchaseInvoiceId"]),
    columns: (s) => [
      { key: "docDate", label: "report.date", show: (r) => day(r.docDate), showTotal: () => t("report.totals") },
      { key: "documentNo", label: "report.documentNo", showTotal: () => count(s, "invoiceCount") },
      { key: `${party}Code`, label: "report.code" },
      { key: `${party}Txt`, label: `report.${party}` },
      money("netTotal"),
      money("paidTotal"),
      money("creditTotal"),
    ],
  };
}

function tradeParty(path: string, testId: string, party: string): ReportConfig {
  return {
    testId,
    path,
    dates: true,
    countLabel: "report.partyCount",
    rowKey: (r) => String(r.partyId),
    columns: (s) => [
      { key: "partyCode", label: "report.code", showTotal: () => t("report.totals") },
      { key: "partyTxt", label: `report.${party}`, showTotal: () => count(s, "partyCount") },
      { key: "invoiceCount", label: "report.invoiceCount", showTotal: () => String(s?.invoiceCount ?? "") },
      money("netTotal"),
      money("paidTotal"),
      money("creditTotal"),
    ],
  };
}

const salesByItem: ReportConfig = {
  testId: "report-sales-item",
  path: "/v1/reports/sales-by-item",
  dates: true,
  countLabel: "report.itemCount",
  rowKey: (r) => String(r.itemId),
  columns: (s) => [
    { key: "itemCode", label: "report.code", showTotal: () => t("report.totals") },
    { key: "itemTxt", label: "report.item", showTotal: () => count(s, "itemCount") },
    { key: "invoiceCount", label: "report.invoiceCount" },
    qty("qty"),
    money("lineTotal"),
  ],
};

const warehouseBalances: ReportConfig = {
  testId: "report-warehouse-balances",
  path: "/v1/reports/warehouse-balances",
  rowKey: (r) => `${String(r.itemId)}-${String(r.warehouseId)}`,
  columns: () => [
    { key: "itemCode", label: "report.code", showTotal: () => t("report.totals") },
    { key: "itemTxt", label: "report.item" },
    { key: "warehouseTxt", label: "report.warehouse" },
    { key: "qty", label: "report.qty", show: (r) => amount(r.qty), total: "qtyTotal" },
  ],
};

function treasury(kind: "cash" | "bank"): ReportConfig {
  return {
    testId: kind === "cash" ? "report-cashbox-movement" : "report-bank-movement",
    path: "/v1/reports/treasury-movement",
    fixed: { kind },
    dates: true,
    rowKey: (r, i) => `${String(r.lineId)}-${String(r.bankAccountId)}-${i}`,
    columns: () => [
      { key: "docDate", label: "report.date", show: (r) => day(r.docDate), showTotal: () => t("report.totals") },
      { key: "documentNo", label: "report.documentNo" },
      { key: "sourceType", label: "report.source", show: (r) => sourceKindText(r.sourceType) },
      { key: "bankAccountTxt", label: kind === "cash" ? "report.cashBox" : "report.bankAccount" },
      { key: "accountCardTxt", label: "report.account" },
      { key: "notes", label: "report.notes" },
      money("debit"),
      money("credit"),
    ],
  };
}

const paymentMethodsUsage: ReportConfig = {
  testId: "report-payment-methods-usage",
  path: "/v1/reports/payment-methods-usage",
  dates: true,
  countLabel: "report.methodCount",
  rowKey: (r, i) => `${String(r.paymentMethodId)}-${i}`,
  columns: (s) => [
    { key: "paymentMethodTxt", label: "report.paymentMethod", showTotal: () => t("report.totals") },
    { key: "paymentMethodType", label: "report.paymentMethodType" },
    { key: "lineCount", label: "report.lineCount", showTotal: () => String(s?.lineCount ?? "") },
    money("amount"),
  ],
};

function statement(kind: "income" | "balance"): ReportConfig {
  const totals = kind === "income" ? ["revenueTotal", "expenseTotal", "netIncome"] : ["assetsTotal", "liabilitiesTotal", "equityTotal", "netIncome"];
  return {
    testId: kind === "income" ? "report-income-statement" : "report-balance-sheet",
    path: kind === "income" ? "/v1/reports/income-statement" : "/v1/reports/balance-sheet",
    dates: true,
    countLabel: "report.accountCount",
    rowKey: (r) => String(r.accountCardId),
    head: (s) => (
      <>
        {totals.map((k) => (
          <Figure key={k} label={`report.${k}`} value={amount(s[k])} testId={`statement-${k}`} />
        ))}
      </>
    ),
    columns: () => [
      { key: "section", label: "report.section", show: (r) => t(`report.section.${String(r.section)}`) },
      { key: "accountCardCode", label: "report.code" },
      { key: "accountCardTxt", label: "report.account" },
      { key: "amount", label: "report.amount", show: (r) => amount(r.amount) },
    ],
  };
}

function itemMovement(testId: string): ReportConfig {
  return {
    testId,
    path: "/v1/reports/item-movement",
    dates: true,
    itemFilter: true,
    rowKey: (r) => String(r.movementId),
    head: (s) => (
      <>
        <Figure label="report.qtyIn" value={amount(s.qtyIn)} testId="movement-in" />
        <Figure label="report.qtyOut" value={amount(s.qtyOut)} testId="movement-out" />
      </>
    ),
    columns: () => [
      {
        key: "movedAt",
        label: "report.date",
        show: (r) =>
          String(r.movedAt ?? "")
            .replace("T", " ")
            .replace("Z", ""),
      },
      { key: "itemCode", label: "report.code" },
      { key: "itemTxt", label: "report.item" },
      { key: "warehouseTxt", label: "report.warehouse" },
      { key: "direction", label: "report.direction", show: (r) => (String(r.direction).toLowerCase() === "in" ? t("report.in") : t("report.out")) },
      { key: "qtyBase", label: "report.qty", show: (r) => amount(r.qtyBase) },
      { key: "sourceType", label: "report.source", show: (r) => sourceKindText(r.sourceType) },
      { key: "sourceDocumentNo", label: "report.documentNo" },
      { key: "notes", label: "report.notes" },
    ],
  };
}

const stocktaking: ReportConfig = {
  testId: "report-stocktaking",
  path: "/v1/reports/stocktaking",
  dates: true,
  flag: { name: "variancesOnly", label: "report.variancesOnly" },
  rowKey: (r, i) => `${String(r.takeId)}-${String(r.itemId)}-${i}`,
  head: (s) => (
    <>
      <Figure label="report.variancePlus" value={amount(s.variancePlus)} testId="stocktaking-plus" />
      <Figure label="report.varianceMinus" value={amount(s.varianceMinus)} testId="stocktaking-minus" />
    </>
  ),
  columns: () => [
    { key: "docDate", label: "report.date", show: (r) => day(r.docDate) },
    { key: "documentNo", label: "report.documentNo" },
    { key: "warehouseTxt", label: "report.warehouse" },
    { key: "itemCode", label: "report.code" },
    { key: "itemTxt", label: "report.item" },
    { key: "systemQty", label: "report.systemQty", show: (r) => amount(r.systemQty) },
    { key: "countedQty", label: "report.countedQty", show: (r) => amount(r.countedQty) },
    { key: "variance", label: "report.variance", show: (r) => amount(r.variance) },
  ],
};

const EXTRA: Record<string, ReportConfig> = {
  "report-sales-customer": tradeParty("/v1/reports/sales-by-customer", "report-sales-customer", "customer"),
  "report-purchases-vendor": tradeParty("/v1/reports/purchases-by-vendor", "report-purchases-vendor", "vendor"),
  "report-sales-item": salesByItem,
  "report-warehouse-balances": warehouseBalances,
  "report-cashbox-movement": treasury("cash"),
  "report-bank-movement": treasury("bank"),
  "report-payment-methods-usage": paymentMethodsUsage,
};

const LEDGER: Record<string, ReportConfig> = {
  "report-income-statement": statement("income"),
  "report-balance-sheet": statement("balance"),
  "report-item-movement": itemMovement("report-item-movement"),
  "stock-movement-list": itemMovement("stock-movement-list"),
  "report-stocktaking": stocktaking,
};

const SALES_PERIOD = tradePeriod("sales");
const PURCHASES_PERIOD = tradePeriod("purchases");

// Keyed by entry, so that one tab's filters never carry into another's.
export const TradePeriodReportPage = ({ entry }: ScreenProps) => {
  const cfg = entry === "report-purchases-period" ? PURCHASES_PERIOD : SALES_PERIOD;
  return <ReportScreen key={cfg.testId} cfg={cfg} />;
};
export const ExtraReportsPages = ({ entry }: ScreenProps) => <ReportScreen key={entry} cfg={EXTRA[entry] ?? EXTRA["report-sales-customer"]} />;
export const Wave6ReportsPages = ({ entry }: ScreenProps) => <ReportScreen key={entry} cfg={LEDGER[entry] ?? LEDGER["report-income-statement"]} />;
