import { useState } from "react";
import { callDocument } from "../documentEditor";
import { ErrorLine, Failure, FieldControlProps } from "../ListScreen";

// A saved item is marked a favourite at once, through its own route; the
// mark then stays in the form, so the item's next save keeps it (a save
// that leaves it out clears it). A new item takes the mark with its save.
export function FavoriteToggle({ name, value, onChange, row }: FieldControlProps) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  async function mark(next: boolean) {
    if (!row?.id) return onChange(String(next));
    setBusy(true);
    setFailure(null);
    const r = await callDocument(`/v1/items/${encodeURIComponent(String(row.id))}/favorite`, { method: "PATCH", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ isFavorite: next }) }, {});
    setBusy(false);
    if (!r.ok) return setFailure(r.failure);
    onChange(String(next));
  }
  return (
    <>
      <input name={name} type="checkbox" checked={value === "true"} disabled={busy} onChange={(e) => void mark(e.target.checked)} />
      <ErrorLine failure={failure} />
    </>
  );
}
