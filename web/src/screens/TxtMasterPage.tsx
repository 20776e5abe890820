import { Column, FormField, ListScreen, ListScreenConfig } from "./ListScreen";
import { TXT_MASTER_TABLE } from "./txtMasterEntries";
import { storedName } from "../i18n/vocabulary";

// The columns an entry of the table may name, and the field each one edits.
const COLUMNS: Record<string, [Column, FormField | null]> = {
  id: [{ key: "id", label: "field.id", sort: "id" }, null],
  txt: [
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "txt", label: "field.txt" },
  ],
  fullAccess: [
    { key: "fullAccess", label: "perm.fullAccess", show: (r) => (r.fullAccess === true ? "✓" : "") },
    { key: "fullAccess", label: "perm.fullAccess", kind: "bool" },
  ],
};

export function txtMasterConfig(entry: string): ListScreenConfig {
  const own = TXT_MASTER_TABLE[entry] ?? { slug: entry, columns: ["id", "txt"] };
  const known = own.columns.filter((c) => c in COLUMNS);
  // A master of a shared slug lists and writes its own type only.
  const typed = own.type !== undefined;
  return {
    testId: "txt-master",
    path: `/v1/${own.slug}`,
    defaultSort: "txt",
    // The seeded role keeps its stored name, shown in the user's language.
    columns: known.map((c) => (c === "txt" && own.slug === "user-roles" ? { ...COLUMNS[c][0], show: (r) => storedName(r.txt) } : COLUMNS[c][0])),
    fields: known.flatMap((c) => COLUMNS[c][1] ?? []),
    ...(typed ? { query: { type: String(own.type) }, extraBody: { type: own.type } } : {}),
  };
}

const configs = new Map<string, ListScreenConfig>();

// The generic master screen; the entry names the master.
export default function TxtMasterPage({ entry, startNew }: { entry: string; startNew?: boolean }) {
  if (!configs.has(entry)) configs.set(entry, txtMasterConfig(entry));
  return <ListScreen cfg={configs.get(entry)!} startNew={startNew} />;
}
