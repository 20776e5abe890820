import { useEffect, useState } from "react";
import { formatDate, parseDate } from "../i18n/format";
import { isRtl } from "../i18n/translate";

// A day typed as the user's language writes it (29/12/2026, 29 Dec 2026),
// whatever the browser's own locale: a native date input follows the
// browser and cannot be told otherwise. The field holds the stored
// yyyy-mm-dd; what is typed reaches it once it names a day, and a cleared
// field holds "".
export function DateField({ name, value, onChange }: { name: string; value: string; onChange: (stored: string) => void }) {
  const [typed, setTyped] = useState(() => formatDate(value.slice(0, 10)));
  // A value set from outside (a record read, a suggestion) shows as written.
  useEffect(() => {
    if (parseDate(typed) !== value.slice(0, 10)) setTyped(formatDate(value.slice(0, 10)));
  }, [value]);
  const wrong = typed.trim() !== "" && parseDate(typed) === "";
  return (
    <input
      name={name}
      type="text"
      inputMode="numeric"
      dir="ltr"
      placeholder={isRtl() ? "يوم/شهر/سنة" : "dd/mm/yyyy"}
      aria-invalid={wrong || undefined}
      data-date={value.slice(0, 10)}
      value={typed}
      onChange={(e) => {
        setTyped(e.target.value);
        const stored = parseDate(e.target.value);
        if (stored || e.target.value.trim() === "") onChange(stored);
      }}
      onBlur={() => {
        const stored = parseDate(typed);
        if (stored) setTyped(formatDate(stored));
      }}
    />
  );
}
