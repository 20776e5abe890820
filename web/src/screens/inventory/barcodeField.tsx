import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { t } from "../../i18n/translate";
import type { FieldControlProps, Row } from "../ListScreen";

// A barcode typed into an item or one of its barcode rows, checked against
// every other item's as it is typed: a repeated one is pointed out before
// the save refuses it. The record edited is left out of the check.
export function barcodeField(exclude: (row: Row | null) => string) {
  return function BarcodeField({ name, value, onChange, row }: FieldControlProps) {
    const [taken, setTaken] = useState(false);
    const typed = value.trim();
    const own = exclude(row);
    useEffect(() => {
      setTaken(false);
      if (!typed) return;
      let live = true;
      const timer = setTimeout(() => {
        void apiRequest(`/v1/items/check-barcode?barcode=${encodeURIComponent(typed)}${own}`)
          .then(async (res) => (res.ok ? await readBody(res) : null))
          .then((body) => live && setTaken(body?.available === false))
          .catch(() => undefined);
      }, 300);
      return () => {
        live = false;
        clearTimeout(timer);
      };
    }, [typed, own]);
    return (
      <>
        <input name={name} value={value} aria-invalid={taken || undefined} onChange={(e) => onChange(e.target.value)} />
        {taken && (
          <span className="message error" role="alert" data-testid="barcode-taken">
            {t("item.barcodeTaken")}
          </span>
        )}
      </>
    );
  };
}
