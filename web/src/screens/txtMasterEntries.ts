import table from "./txtMasterEntries.json";

// One menu entry of the generic text-master page: the route slug that serves
// it, the type its rows carry where entries share a slug, and its columns.
export interface TxtMasterEntry {
  slug: string;
  type?: number;
  columns: string[];
}

// The table also feeds the server's route test, hence JSON.
export const TXT_MASTER_TABLE: Record<string, TxtMasterEntry> = table;

export const TXT_MASTER_ENTRIES = Object.keys(TXT_MASTER_TABLE);
