import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { ListScreen, ListScreenConfig } from "./ListScreen";
import { PARTY_TABS } from "./partyChildTabs";

// The party kind each entry keeps; the server tells them apart by type.
export const PARTY_TYPE_OF: Record<string, number> = {
  "employee-list": 0,
  "vendor-list": 1,
  "customer-list": 2,
  "contract-entities": 4,
  "patient-list": 6,
  "delivery-driver-list": 7,
};

const money = (v: unknown) => {
  const n = Number(v ?? 0);
  return Number.isFinite(n) ? n.toFixed(2) : "";
};

export function partyConfig(entry: string): ListScreenConfig {
  const type = PARTY_TYPE_OF[entry] ?? 2;
  return {
    testId: "party-accounts",
    path: "/v1/accounts",
    query: { type: String(type) },
    extraBody: { type },
    defaultSort: "txt",
    columns: [
      { key: "code", label: "field.code", sort: "code" },
      { key: "txt", label: "field.txt", sort: "txt" },
      { key: "phone1", label: "field.phone" },
      { key: "accountCardTxt", label: "party.accountCard", sort: "accountCard" },
      { key: "balance", label: "party.balance", show: (r) => money(r.balance) },
      { key: "isActive", label: "field.isActive", show: (r) => (r.isActive === false ? t("common.no") : t("common.yes")) },
    ],
    fields: [
      { key: "code", label: "field.code" },
      { key: "txt", label: "field.txt" },
      { key: "phone1", label: "field.phone" },
      { key: "email", label: "field.email" },
      { key: "address", label: "field.address" },
      { key: "companyTaxNumber", label: "field.taxNumber" },
      { key: "creditLimit", label: "party.creditLimit", kind: "number" },
      { key: "isActive", label: "field.isActive", kind: "bool" },
      // An employee shown at reception is a doctor a booking can take.
      ...(type === 0 ? [{ key: "showInReception", label: "party.showInReception", kind: "bool" as const }] : []),
      { key: "openingBalance", label: "party.openingBalance", kind: "number", newOnly: true },
      {
        key: "openingBalanceSide",
        label: "party.openingBalanceSide",
        kind: "select",
        newOnly: true,
        options: ["debit", "credit"].map((v) => ({ value: v, label: `party.side.${v}` })),
      },
    ],
    blank: { isActive: true, openingBalanceSide: "debit" },
    tabs: PARTY_TABS,
    suggestNew: async () => {
      const res = await apiRequest(`/v1/accounts/suggest-code?type=${type}`);
      const body = res.ok ? await readBody(res) : null;
      return typeof body?.code === "string" ? { code: body.code } : {};
    },
    codes: {
      nameExists: "party.err.nameExists",
      codeExists: "party.err.codeExists",
      barcodeExists: "party.err.barcodeExists",
      invalidType: "party.err.invalidType",
      typeRequired: "party.err.invalidType",
      invalidOpeningBalanceSide: "party.err.invalidOpeningBalanceSide",
      accountCardRequired: "party.err.accountCardRequired",
      parentAccountCardRequired: "party.err.parentAccountCardRequired",
      openingBalanceCardMissing: "party.err.openingBalanceCardMissing",
      openingBalanceAlreadyPosted: "party.err.openingBalanceAlreadyPosted",
      accountInUsePosted: "party.err.inUse",
      accountInUseJournal: "party.err.inUse",
      invalidAccountCardParent: "list.err.invalidParent",
      parentMustBeAggregate: "list.err.invalidParent",
      invalidAccountCard: "list.err.invalidAccountCard",
      accountCardMustBeDetail: "list.err.invalidAccountCard",
      managedAccountCard: "list.err.invalidAccountCard",
      invalidDate: "list.err.invalidBody",
    },
  };
}

const configs = new Map<string, ListScreenConfig>();

// One screen for every party kind; the entry sets the kind.
export function PartyAccountsPage({ entry, startNew }: { entry: string; startNew?: boolean }) {
  if (!configs.has(entry)) configs.set(entry, partyConfig(entry));
  return <ListScreen key={entry} cfg={configs.get(entry)!} startNew={startNew} />;
}
