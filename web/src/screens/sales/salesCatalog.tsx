import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { SALES_CODES } from "../../i18n/salesScreenMessages";
import { t } from "../../i18n/translate";
import { CodedFailure, failureOf, offline, Row } from "../ListScreen";
import { money } from "../documentInputs";
import { readListReply } from "../listQuery";
import { callDocument } from "../documentEditor";

// What the sales screens share: the catalogue of sellable items searched
// by name or code and a scanned barcode resolved to its entry, the status
// texts, and the failures of the sales routes with their codes kept.

export const CATALOG = "/v1/sales/catalog";
// The invoice a sales order's screen made, for the invoice screen to open.
export const OPEN_FROM_ORDER = "qorvan.salesInvoice.openFromOrder";

// One entry of the catalogue, as the selling screens use it.
export interface CatalogEntry {
  id: number;
  code: string;
  txt: string;
  itemUnitId: number | null;
  unitTxt: string;
  conversionRate: number;
  salePrice: number;
  taxId: number | null;
  taxPercent: number;
  onHandQty: number;
  // The item's department, which routes it to its kitchen (absent when not known).
  departmentId?: number | null;
}

const posNum = (v: unknown) => (Number(v) > 0 ? Number(v) : null);

// A scanned barcode's entry carries no department: it is then not known.
export function catalogEntry(r: Row, departmentKnown = true): CatalogEntry {
  return {
    id: Number(r.id),
    code: String(r.code ?? ""),
    txt: String(r.txt ?? ""),
    itemUnitId: posNum(r.itemUnitId),
    unitTxt: String(r.unitTxt ?? ""),
    conversionRate: Number(r.conversionRate) > 0 ? Number(r.conversionRate) : 1,
    salePrice: Number(r.salePrice ?? 0) || 0,
    taxId: posNum(r.taxId),
    taxPercent: Number(r.taxPercent ?? 0) || 0,
    onHandQty: Number(r.onHandQty ?? 0) || 0,
    departmentId: departmentKnown ? posNum(r.departmentId) : undefined,
  };
}

// A refused call with the server's code beside its text.
export type SalesFailure = CodedFailure;

export const salesFailureOf = (res: Response): Promise<SalesFailure> => failureOf(res, SALES_CODES);

export const salesOffline = (): SalesFailure => ({ ...offline(), code: "" });

// One call of a sales route: its reply, or the failure the user sees.
export async function salesCall(path: string, init: RequestInit = {}): Promise<{ body: Row } | { failure: SalesFailure }> {
  const r = await callDocument(path, init.body ? { ...init, headers: { "Content-Type": "application/json", ...(init.headers ?? {}) } } : init, SALES_CODES);
  return r.ok ? { body: r.body } : { failure: r.failure };
}

export const salesStatusText = (s: unknown) => t(`sales.status.${String(s || "Draft").toLowerCase()}`);

// The catalogue searched as the user types; a chosen entry is handed on and
// the box is cleared for the next one.
// The lines' grid sends Enter past its end back here (data-line-source).
export function CatalogSearch({ warehouseId, onPick, testId = "catalog", shortcut }: { warehouseId?: number | null; onPick: (e: CatalogEntry) => void; testId?: string; shortcut?: string }) {
  const [text, setText] = useState("");
  const [found, setFound] = useState<CatalogEntry[] | null>(null);
  useEffect(() => {
    const asked = text.trim();
    if (!asked) return setFound(null);
    let live = true;
    const timer = setTimeout(async () => {
      const p = new URLSearchParams({ search: asked, page: "1", pageSize: "20" });
      if (warehouseId && warehouseId > 0) p.set("warehouseId", String(warehouseId));
      try {
        const res = await apiRequest(`${CATALOG}?${p.toString()}`);
        if (!live) return;
        const rows = res.ok ? readListReply<Row>(await readBody(res)).items : [];
        if (live) setFound(rows.map((r) => catalogEntry(r)));
      } catch {
        if (live) setFound([]);
      }
    }, 200);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [text, warehouseId]);
  const pick = (e: CatalogEntry) => {
    onPick(e);
    setText("");
    setFound(null);
  };
  return (
    <div className="record-picker" data-testid={testId}>
      <input
        name="catalogSearch"
        type="search"
        autoComplete="off"
        data-line-source
        title={shortcut && t("keys.shortcut").replace("{key}", shortcut)}
        aria-keyshortcuts={shortcut}
        placeholder={t("sales.catalogSearch")}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          // A dialog around closes on Escape only once nothing is typed.
          if (e.key === "Escape" && text) {
            e.preventDefault();
            setText("");
          }
          if (e.key === "Enter") {
            e.preventDefault();
            if (found && found.length > 0) pick(found[0]);
          }
        }}
      />
      {found && (
        <ul className="record-picker-list" data-testid={`${testId}-list`}>
          {found.length === 0 && <li>{t("picker.none")}</li>}
          {found.map((e) => (
            <li key={e.id}>
              <button type="button" className="link" data-id={e.id} onClick={() => pick(e)}>
                {[e.code, e.txt].filter(Boolean).join(" - ")} · {money(e.salePrice)} · {t("sales.onHand")}: {e.onHandQty}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// A scanned barcode (a scanner types it and presses Enter) resolved to its
// catalogue entry.
export function BarcodeInput({ warehouseId, onPick, onFailure }: { warehouseId?: number | null; onPick: (e: CatalogEntry) => void; onFailure: (f: SalesFailure | null) => void }) {
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  async function resolve() {
    const barcode = code.trim();
    if (!barcode || busy) return;
    setBusy(true);
    const p = new URLSearchParams({ barcode });
    if (warehouseId && warehouseId > 0) p.set("warehouseId", String(warehouseId));
    const r = await salesCall(`${CATALOG}/resolve-barcode?${p.toString()}`);
    setBusy(false);
    if ("failure" in r) return onFailure(r.failure);
    onFailure(null);
    setCode("");
    onPick(catalogEntry((r.body.item as Row) ?? {}, false));
  }
  return (
    <span className="barcode-input">
      <input
        name="barcode"
        autoComplete="off"
        placeholder={t("sales.barcode")}
        value={code}
        onChange={(e) => setCode(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void resolve();
          }
        }}
      />
      <button type="button" className="secondary" data-testid="barcode-add" disabled={busy} onClick={() => void resolve()}>
        {t("sales.addByBarcode")}
      </button>
    </span>
  );
}
