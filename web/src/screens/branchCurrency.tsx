import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { readSession } from "../api/session";
import { t } from "../i18n/translate";
import type { Row } from "./ListScreen";
import { readListReply } from "./listQuery";

// The branch and currency every posted document carries: a new one starts
// in the signed-in user's branch (else the first) and that branch's base
// currency (else the first), as the sales invoice does.

export interface Choice {
  id: number;
  label: string;
  row: Row;
}

export async function choices(path: string, keep: (r: Row) => boolean = () => true): Promise<Choice[]> {
  try {
    const res = await apiRequest(path);
    if (!res.ok) return [];
    return readListReply<Row>(await readBody(res))
      .items.filter(keep)
      .map((r) => ({ id: Number(r.id), label: [r.code, r.txt].filter((x) => x !== undefined && x !== null && x !== "").join(" - "), row: r }));
  } catch {
    return [];
  }
}

export function useBranchesAndCurrencies() {
  const [branches, setBranches] = useState<Choice[]>([]);
  const [currencies, setCurrencies] = useState<Choice[]>([]);
  useEffect(() => {
    let live = true;
    void choices("/v1/branches?page=1&pageSize=500").then((c) => live && setBranches(c));
    void choices("/v1/currencies?page=1&pageSize=500").then((c) => live && setCurrencies(c));
    return () => {
      live = false;
    };
  }, []);
  return { branches, currencies };
}

interface BranchCurrencyHead {
  branchId: string;
  currencyId: string;
}

// Fills a new document's empty branch, then its empty currency, once the
// choices are read; a stored document keeps what it has.
export function usePreselectedBranchCurrency<H extends BranchCurrencyHead>(isNew: boolean, head: H, setHead: (f: (h: H) => H) => void, branches: Choice[], currencies: Choice[]) {
  useEffect(() => {
    if (!isNew || branches.length === 0) return;
    setHead((h) => {
      if (h.branchId) return h;
      const own = readSession()?.user.branchId;
      return { ...h, branchId: String((branches.find((b) => b.id === own) ?? branches[0]).id) };
    });
  }, [isNew, branches]);
  useEffect(() => {
    if (!isNew || currencies.length === 0 || !head.branchId) return;
    setHead((h) => {
      if (h.currencyId) return h;
      const preferred = Number(branches.find((b) => String(b.id) === h.branchId)?.row.defaultCurrencyId);
      return { ...h, currencyId: String((currencies.find((c) => c.id === preferred) ?? currencies[0]).id) };
    });
  }, [isNew, branches, currencies, head.branchId]);
}

interface ChoiceProps {
  name: string;
  value: string;
  options: { id: number; label: string }[];
  onChange: (v: string) => void;
  disabled?: boolean;
  // Its name where no label stands around it (a grid's cell: its column).
  ariaLabel?: string;
}

// One of the listed records, or none.
export function ChoiceInput({ name, value, options, onChange, disabled, ariaLabel }: ChoiceProps) {
  return (
    <select name={name} value={value} disabled={disabled} aria-label={ariaLabel} onChange={(e) => onChange(e.target.value)}>
      <option value="">—</option>
      {options.map((o) => (
        <option key={o.id} value={o.id}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

// The same as a labelled field.
export function ChoiceSelect({ label, ...props }: ChoiceProps & { label: string }) {
  return (
    <label className="field">
      <span>{t(label)}</span>
      <ChoiceInput {...props} />
    </label>
  );
}
