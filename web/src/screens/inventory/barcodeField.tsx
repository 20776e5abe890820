import { t } from "../../i18n/translate";
import type { FieldControlProps, Row } from "../ListScreen";
import { useTypedLookup } from "../typedLookup";

// A barcode typed into an item or one of its barcode rows, checked against
// every other item's as it is typed: a repeated one is pointed out before
// the save refuses it. The record edited is left out of the check.
export function barcodeField(exclude: (row: Row | null) => string) {
  return function BarcodeField({ name, value, onChange, row }: FieldControlProps) {
    const typed = value.trim();
    const taken = useTypedLookup(typed ? `/v1/items/check-barcode?barcode=${encodeURIComponent(typed)}${exclude(row)}` : null, (body) => body.available === false) ?? false;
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
