import { useEffect, useState } from "react";
import { readJSON, removeKey, writeKey } from "../../api/storage";
import { platform } from "../../bridge/adapter";
import { applyDocumentLanguage, t } from "../../i18n/translate";
import { DISPLAY_SETTINGS_KEY } from "../../i18n/systemSettings";
import { money } from "../documentInputs";

// The customer display: a second window of the client that faces the
// customer and shows the till's cart. The till writes the cart to this
// browser's storage; the window reads it there and follows every change.

// The cart as it stands.
export const DISPLAY_KEY = "qorvan.pos.customerDisplay";
// The last sale, shown until the next cart starts.
export const SNAPSHOT_KEY = "qorvan.pos.customerDisplay.snapshot";
export const DISPLAY_PARAM = "posCustomerDisplay";
export const DISPLAY_WINDOW = "qorvanPosCustomerDisplay";
const PRODUCT_NAME = "Qorvan ERP";

export interface DisplayLine {
  txt: string;
  qty: number;
  unitPrice: number;
  discount: number;
  lineTotal: number;
}

export interface DisplayCart {
  lines: DisplayLine[];
  discount: number;
  total: number;
}

export interface DisplaySale {
  documentNo: string;
  total: number;
}

export function isCustomerDisplay(search = globalThis.location?.search ?? ""): boolean {
  return new URLSearchParams(search).get(DISPLAY_PARAM) === "1";
}

// The till's side: the cart on every change; a finished sale once.
export function showOnCustomerDisplay(cart: DisplayCart): void {
  writeKey("local", DISPLAY_KEY, JSON.stringify(cart));
  if (cart.lines.length > 0) removeKey("local", SNAPSHOT_KEY);
}

export function showSaleOnCustomerDisplay(sale: DisplaySale): void {
  writeKey("local", SNAPSHOT_KEY, JSON.stringify(sale));
  writeKey("local", DISPLAY_KEY, JSON.stringify({ lines: [], discount: 0, total: 0 }));
}

export function openCustomerDisplay(): void {
  const url = new URL(globalThis.location.href);
  url.search = `?${DISPLAY_PARAM}=1`;
  url.hash = "";
  globalThis.open(url.toString(), DISPLAY_WINDOW, "popup,width=520,height=800");
}

// The columns of a cart, at the till and on the display.
export function CartHeads({ withTax = false }: { withTax?: boolean }) {
  return (
    <>
      <th>{t("pos.item")}</th>
      <th>{t("pos.qty")}</th>
      <th>{t("pos.unitPrice")}</th>
      <th>{t("pos.discount")}</th>
      {withTax && <th>{t("pos.lineTax")}</th>}
      <th>{t("pos.lineTotal")}</th>
    </>
  );
}

function read(): { cart: DisplayCart | null; sale: DisplaySale | null } {
  return { cart: readJSON<DisplayCart>("local", DISPLAY_KEY), sale: readJSON<DisplaySale>("local", SNAPSHOT_KEY) };
}

// The window's page: no sign-in and no server, only what the till wrote.
export function CustomerDisplay() {
  const [shown, setShown] = useState(read);
  const [lang, setLang] = useState(0);
  useEffect(() => {
    const follow = (e: StorageEvent) => {
      if (e.key === null || e.key === DISPLAY_KEY || e.key === SNAPSHOT_KEY) setShown(read());
      // The till's language is the display's too.
      if (e.key === null || e.key.startsWith(DISPLAY_SETTINGS_KEY)) {
        applyDocumentLanguage();
        setLang((n) => n + 1);
      }
    };
    globalThis.addEventListener("storage", follow);
    return () => globalThis.removeEventListener("storage", follow);
  }, []);
  useEffect(() => {
    platform().setWindowTitle(`${PRODUCT_NAME} — ${t("pos.customerDisplay")}`);
  }, [lang]);
  const lines = shown.cart?.lines ?? [];
  return (
    <main className="card" data-testid="pos-customer-display">
      <h1>{PRODUCT_NAME}</h1>
      {lines.length === 0 && shown.sale && (
        <section data-testid="pos-display-sale">
          <h2>{t("pos.customerDisplay.thanks")}</h2>
          <p>
            {t("pos.customerDisplay.paid")}:{" "}
            <output data-testid="pos-display-paid" data-value={String(shown.sale.total)}>
              {money(shown.sale.total)}
            </output>
          </p>
        </section>
      )}
      {lines.length === 0 && !shown.sale && <h2 data-testid="pos-display-welcome">{t("pos.customerDisplay.welcome")}</h2>}
      {lines.length > 0 && (
        <>
          <table className="list-table" data-testid="pos-display-lines">
            <thead>
              <tr>
                <CartHeads />
              </tr>
            </thead>
            <tbody>
              {lines.map((l, i) => (
                <tr key={i}>
                  <td>{l.txt}</td>
                  <td>{l.qty}</td>
                  <td>{money(l.unitPrice)}</td>
                  <td>{money(l.discount)}</td>
                  <td>{money(l.lineTotal)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <p>
            {t("pos.discount")}:{" "}
            <output data-testid="pos-display-discount" data-value={String(shown.cart?.discount ?? 0)}>
              {money(shown.cart?.discount)}
            </output>
          </p>
          <p>
            {t("pos.total")}:{" "}
            <output data-testid="pos-display-total" data-value={String(shown.cart?.total ?? 0)}>
              {money(shown.cart?.total)}
            </output>
          </p>
        </>
      )}
    </main>
  );
}
