import { t } from "../../i18n/translate";
import type { FieldControlProps, Row } from "../ListScreen";
import { useTypedLookup } from "../typedLookup";

// A device's serial, looked up as it is typed: a serial another device
// already has is pointed out with its owner and its earlier repairs before
// the save refuses it. Nothing is taken over from the device found.
export function SerialField({ name, value, onChange, row }: FieldControlProps) {
  const typed = value.trim();
  const own = Number(row?.id ?? 0);
  const found = useTypedLookup(typed.length >= 3 ? `/v1/customer-devices/by-serial?serial=${encodeURIComponent(typed)}` : null, (body) => {
    const device = body.customerDevice as Row | undefined;
    if (!device || Number(device.id) === own) return null;
    return { customer: String(device.customerTxt ?? ""), count: String((body.summary as Row | undefined)?.priorMaintenanceCount ?? 0) };
  });
  return (
    <>
      <input name={name} value={value} aria-invalid={found ? true : undefined} onChange={(e) => onChange(e.target.value)} />
      {found && (
        <span className="message error" role="alert" data-testid="serial-taken">
          {t("ws.serialTaken").replace("{customer}", found.customer).replace("{count}", found.count)}
        </span>
      )}
    </>
  );
}
