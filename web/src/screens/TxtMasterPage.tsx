import { ListScreen, ListScreenConfig } from "./ListScreen";

// Menu entries whose text master has another route name.
const SLUG_OF: Record<string, string> = {
  "sales-payment-methods": "pay-types",
  "cashbox-types": "box-types",
  employers: "job-employers",
  "role-list": "user-roles",
};

export function txtMasterConfig(entry: string): ListScreenConfig {
  return {
    testId: "txt-master",
    path: `/v1/${SLUG_OF[entry] ?? entry}`,
    defaultSort: "txt",
    columns: [
      { key: "id", label: "field.id", sort: "id" },
      { key: "txt", label: "field.txt", sort: "txt" },
    ],
    fields: [{ key: "txt", label: "field.txt" }],
  };
}

const configs = new Map<string, ListScreenConfig>();

// The generic master screen; the entry names the master.
export default function TxtMasterPage({ entry, startNew }: { entry: string; startNew?: boolean }) {
  if (!configs.has(entry)) configs.set(entry, txtMasterConfig(entry));
  return <ListScreen cfg={configs.get(entry)!} startNew={startNew} />;
}
