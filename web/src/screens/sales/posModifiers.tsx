import { useEffect, useState } from "react";
import { t } from "../../i18n/translate";
import { Row } from "../ListScreen";
import { money } from "../documentInputs";
import { round6 } from "./salesAmounts";
import { items, tillCall } from "./posTill";

// The options a cart line can carry (an extra, a wrapping): each adds its
// price to the line's unit price, and the line's notes name them.

export interface LineModifier {
  id: number;
  code: string;
  name: string;
  price: number;
}

const modifierOf = (r: Row): LineModifier => ({ id: Number(r.id), code: String(r.code ?? ""), name: String(r.name ?? ""), price: Number(r.price ?? 0) || 0 });

// The listed modifiers, read once for the cart.
export function usePosModifiers(): LineModifier[] {
  const [all, setAll] = useState<LineModifier[]>([]);
  useEffect(() => {
    let live = true;
    void tillCall("/v1/pos/modifiers", {}).then((r) => live && setAll(items(r).map(modifierOf)));
    return () => {
      live = false;
    };
  }, []);
  return all;
}

export const modifiedPrice = (price: number, mods: LineModifier[] = []) => round6(mods.reduce((sum, m) => sum + m.price, price));
export const modifierNotes = (mods: LineModifier[] = []) => mods.map((m) => m.name || m.code).join(" + ");

export function LineModifiers({ all, value = [], onChange }: { all: LineModifier[]; value?: LineModifier[]; onChange: (mods: LineModifier[]) => void }) {
  if (all.length === 0) return null;
  return (
    <span className="line-modifiers" data-testid="pos-line-modifiers">
      {value.map((m, i) => (
        <button key={`${m.id}-${i}`} type="button" className="secondary" data-modifier={m.code} title={t("posMod.remove").replace("{name}", m.name)} onClick={() => onChange(value.filter((_, k) => k !== i))}>
          {m.name} ×
        </button>
      ))}
      <select
        name="lineModifier"
        aria-label={t("posMod.modifiers")}
        value=""
        onChange={(e) => {
          const m = all.find((x) => String(x.id) === e.target.value);
          if (m) onChange([...value, m]);
        }}
      >
        <option value="">{t("posMod.add")}</option>
        {all.map((m) => (
          <option key={m.id} value={m.id}>
            {m.name} (+{money(m.price)})
          </option>
        ))}
      </select>
    </span>
  );
}
