import { t } from "../../i18n/translate";
import { Row, screenMessageKey } from "../ListScreen";
import { SalesFailure, salesCall } from "./salesCatalog";

// What the till's panes share: a call of a till route whose refusals read
// in the pane's own texts.

export type TillReply = { body: Row } | { failure: SalesFailure };

// A refusal told in a pane's texts when the pane knows its code; any other
// stays as it was told.
export const retold = (f: SalesFailure, codes: Record<string, string>): SalesFailure => (codes[f.code.trim()] ? { ...f, text: t(screenMessageKey(f.code, codes)) } : f);

export async function tillCall(path: string, codes: Record<string, string>, method = "GET", body?: unknown): Promise<TillReply> {
  const r = await salesCall(path, body === undefined ? { method } : { method, body: JSON.stringify(body) });
  return "failure" in r ? { failure: retold(r.failure, codes) } : r;
}

export const items = (r: TillReply): Row[] => ("body" in r && Array.isArray(r.body.items) ? (r.body.items as Row[]) : []);

// Kitchen and table controls belong to a till whose profile has a kitchen
// and tables: a restaurant's, or a shop's whose branch sends some items to a
// kitchen; never a pharmacy's.
export function profileHasKitchen(profile: unknown, kitchenRouted: boolean): boolean {
  const p = String(profile ?? "");
  return p === "RestaurantCafe" || (p === "Supermarket" && kitchenRouted);
}
