import { apiRequest, readBody } from "../api/request";
import type { Row } from "./ListScreen";
import { formatAmount } from "../i18n/format";
import { readListReply } from "./listQuery";

// What the document editors (journals, purchase documents) share: typed
// numbers, amounts shown with two places, today's date, and choices read
// from a list route.

// A typed number; blank reads 0, anything unreadable NaN.
export const num = (v: string) => {
  const n = Number(v.trim() === "" ? 0 : v);
  return Number.isFinite(n) ? n : NaN;
};
export const money = (v: unknown) => formatAmount(v ?? 0);
export const today = () => new Date().toISOString().slice(0, 10);

export interface Option {
  id: number;
  label: string;
}

// The records of a lookup list that keep passes, as "code - name" choices.
export async function loadOptions(path: string, keep: (r: Row) => boolean = () => true): Promise<Option[]> {
  const res = await apiRequest(path);
  if (!res.ok) return [];
  return readListReply<Row>(await readBody(res))
    .items.filter(keep)
    .map((r) => ({ id: Number(r.id), label: [r.code, r.txt].filter((x) => x !== undefined && x !== null && x !== "").join(" - ") }));
}
