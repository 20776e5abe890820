import { apiRequest, readBody } from "../../api/request";
import { DateField } from "../../shared/DateField";
import { CAMPAIGN_CODES } from "../../i18n/opsPageMessages";
import { t } from "../../i18n/translate";
import { FieldControlProps, listPage, ListScreenConfig, Row } from "../ListScreen";
import { pickers } from "../recordPickers";

// The till's standing discount rules; the pricing preview is what gives
// them their effect.
const PATH = "/v1/pos/campaigns";
const KINDS = ["HappyHour", "MixMatch", "BXGY", "Promo", "Loyalty"];

const kindText = (v: unknown) => (KINDS.includes(String(v)) ? t(`campaign.kind.${String(v)}`) : String(v ?? ""));
// Campaign dates are whole days: the stored time is shown by its day.
const dayOf = (v: unknown) => String(v ?? "").slice(0, 10);
const flag = (v: unknown) => (v === true ? "✓" : "");
// Stored to six places: shown without the trailing zeros.
const figure = (v: unknown) => String(Number(v ?? 0));

function DayInput({ name, value, onChange }: FieldControlProps) {
  return <DateField name={name} value={dayOf(value)} onChange={(v) => onChange(v)} />;
}

// A proposed code for a new campaign.
export async function suggestedCode(path: string): Promise<Row> {
  const res = await apiRequest(path);
  const body = res.ok ? await readBody(res) : null;
  return typeof body?.code === "string" ? { code: body.code } : {};
}

const campaigns: ListScreenConfig = {
  testId: "pos-campaigns",
  path: PATH,
  defaultSort: "code",
  columns: [
    { key: "code", label: "field.code", sort: "code" },
    { key: "kind", label: "campaign.kind", sort: "kind", show: (r) => kindText(r.kind) },
    { key: "percent", label: "field.percent", show: (r) => figure(r.percent) },
    { key: "amount", label: "campaign.amount", show: (r) => figure(r.amount) },
    { key: "hours", label: "campaign.hours", show: (r) => `${String(r.startHour ?? 0)}–${String(r.endHour ?? 0)}` },
    { key: "startDate", label: "campaign.startDate", show: (r) => dayOf(r.startDate) },
    { key: "endDate", label: "campaign.endDate", show: (r) => dayOf(r.endDate) },
    { key: "appliesToAllCatalog", label: "campaign.allCatalog", show: (r) => flag(r.appliesToAllCatalog) },
    { key: "isActive", label: "field.isActive", show: (r) => flag(r.isActive) },
  ],
  fields: [
    { key: "code", label: "field.code", suggest: { path: () => `${PATH}/suggest-code`, reply: "code", label: "list.suggest" } },
    { key: "kind", label: "campaign.kind", kind: "select", options: KINDS.map((k) => ({ value: k, label: `campaign.kind.${k}` })) },
    { key: "percent", label: "field.percent", kind: "number" },
    { key: "amount", label: "campaign.amount", kind: "number" },
    { key: "startHour", label: "campaign.startHour", kind: "number" },
    { key: "endHour", label: "campaign.endHour", kind: "number" },
    { key: "startDate", label: "campaign.startDate", control: DayInput },
    { key: "endDate", label: "campaign.endDate", control: DayInput },
    { key: "buyQty", label: "campaign.buyQty", kind: "number" },
    { key: "getQty", label: "campaign.getQty", kind: "number" },
    { key: "appliesToAllCatalog", label: "campaign.allCatalog", kind: "bool" },
    { key: "itemIds", label: "campaign.itemIds" },
    { key: "groupIds", label: "campaign.groupIds" },
    { key: "branchId", label: "campaign.branch", kind: "id", control: pickers.branch },
    { key: "exclusive", label: "campaign.exclusive", kind: "bool" },
    { key: "isActive", label: "field.isActive", kind: "bool" },
  ],
  blank: { kind: "HappyHour", isActive: true, appliesToAllCatalog: true },
  suggestNew: () => suggestedCode(`${PATH}/suggest-code`),
  codes: CAMPAIGN_CODES,
};

export const PosCampaignsPage = listPage(campaigns);
