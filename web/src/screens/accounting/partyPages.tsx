import { apiRequest, readBody } from "../../api/request";
import { t } from "../../i18n/translate";
import { formatBalance } from "../../i18n/format";
import { FieldControlProps, FormField, ListScreen, ListScreenConfig, useReply } from "../ListScreen";
import { PARTY_TABS } from "../partyChildTabs";

// The party kind each entry keeps; the server tells them apart by type.
export const PARTY_TYPE_OF: Record<string, number> = {
  "employee-list": 0,
  "vendor-list": 1,
  "customer-list": 2,
  "contract-entities": 4,
  "patient-list": 6,
  "delivery-driver-list": 7,
};

const choice = (key: string, values: string[], label = (v: string) => `${key}.${v}`): FormField => ({
  key: key.split(".").pop()!,
  label: key,
  kind: "select",
  options: [{ value: "", label: "party.none" }, ...values.map((v) => ({ value: v, label: label(v) }))],
  section: "party.patient.section",
});

// What a patient's record holds beyond a party's: the birth date the
// prints count the age from, and the two sponsors.
export const PATIENT_FIELDS: FormField[] = [
  { key: "birthDate", label: "party.birthDate", kind: "date", section: "party.patient.section" },
  choice("party.gender", ["male", "female"]),
  choice("party.bloodType", ["A+", "A-", "B+", "B-", "AB+", "AB-", "O+", "O-"], (v) => v),
  { key: "allergies", label: "party.allergies", section: "party.patient.section" },
  choice("party.maritalStatus", ["single", "married", "divorced", "widowed"]),
  ...[1, 2].flatMap((n): FormField[] => [
    { key: `isHaveSponser${n}`, label: `party.hasSponsor${n}`, kind: "bool", section: `party.sponsor${n}.section` },
    { key: `sponser${n}Name`, label: "party.sponsorName", section: `party.sponsor${n}.section` },
    { key: `sponser${n}Relation`, label: "party.sponsorRelation", section: `party.sponsor${n}.section` },
    { key: `sponser${n}Phone`, label: "field.phone", section: `party.sponsor${n}.section` },
  ]),
];

// The aggregate card a new party's own ledger card is made under, as the
// server picks it for the party's kind.
function parentCardField(type: number) {
  return function ParentCard({ name }: FieldControlProps) {
    const { body } = useReply(`/v1/account-cards/default-party-parent?accountType=${type}`, 0, {});
    const card = (body?.item as Record<string, unknown> | undefined) ?? null;
    return (
      <output name={name} data-testid="party-parent-card">
        {card ? [card.code, card.txt].filter(Boolean).map(String).join(" - ") : ""}
      </output>
    );
  };
}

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
      { key: "balance", label: "party.balance", show: (r) => formatBalance(r.balance) },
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
      ...(type === 6 ? PATIENT_FIELDS : []),
      { key: "parentCard", label: "party.parentCard", control: parentCardField(type), newOnly: true },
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
    // The parent card is only shown: the server picks it.
    finishBody: ({ parentCard: _shown, ...body }) => body,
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
