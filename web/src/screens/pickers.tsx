import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { Row } from "./ListScreen";
import { readListReply } from "./listQuery";

export interface Picked {
  id: number;
  label: string;
}

export interface RecordPickerProps {
  // The list route searched, with its fixed query (a party type, a sort).
  path: string;
  query?: Record<string, string>;
  value: Picked | null;
  onChange: (picked: Picked | null) => void;
  // Which rows may be chosen; every row when absent.
  keep?: (row: Row) => boolean;
  name: string;
  testId: string;
}

// A record as its code and name.
export const recordLabel = (r: Row) => [r.code, r.txt].filter((x) => x !== undefined && x !== null && x !== "").join(" - ");

// A record chosen by searching its list route by name or code; what the
// caller receives is the record's id and its label.
export function RecordPicker({ path, query = {}, value, onChange, keep, name, testId }: RecordPickerProps) {
  const [text, setText] = useState("");
  const [found, setFound] = useState<Picked[] | null>(null);
  const [open, setOpen] = useState(false);
  const [asked, setAsked] = useState("");

  useEffect(() => {
    if (!open) return;
    let live = true;
    const timer = setTimeout(async () => {
      const p = new URLSearchParams({ ...query, page: "1", pageSize: "20" });
      if (asked.trim()) p.set("search", asked.trim());
      try {
        const res = await apiRequest(`${path}?${p.toString()}`);
        if (!live) return;
        if (!res.ok) return setFound([]);
        const rows = readListReply<Row>(await readBody(res)).items.filter((r) => (keep ? keep(r) : true));
        if (live) setFound(rows.map((r) => ({ id: Number(r.id), label: recordLabel(r) })));
      } catch {
        if (live) setFound([]);
      }
    }, 200);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The fixed query and the filter are the caller's constants.
  }, [path, asked, open]);

  function pick(p: Picked) {
    onChange(p);
    setOpen(false);
    setText("");
    setAsked("");
  }

  return (
    <div className="record-picker" data-testid={testId}>
      {value && !open ? (
        <span className="record-picker-value">
          <output name={name} data-id={value.id} data-testid={`${testId}-value`}>
            {value.label}
          </output>
          <button type="button" className="secondary" onClick={() => setOpen(true)}>
            {t("picker.find")}
          </button>
          <button type="button" className="secondary" onClick={() => onChange(null)}>
            {t("picker.clear")}
          </button>
        </span>
      ) : (
        <input
          name={`${name}Search`}
          type="search"
          autoComplete="off"
          placeholder={t("picker.search")}
          value={text}
          onFocus={() => setOpen(true)}
          onChange={(e) => {
            setText(e.target.value);
            setAsked(e.target.value);
            setOpen(true);
          }}
          onKeyDown={(e) => {
            if (e.key === "Escape") setOpen(false);
            if (e.key === "Enter") {
              e.preventDefault();
              if (found && found.length > 0) pick(found[0]);
            }
          }}
        />
      )}
      {open && found && (
        <ul className="record-picker-list" role="listbox" data-testid={`${testId}-list`}>
          {found.length === 0 && <li>{t("picker.none")}</li>}
          {found.map((p) => (
            <li key={p.id} role="option" aria-selected={value?.id === p.id}>
              <button type="button" className="link" data-id={p.id} onClick={() => pick(p)}>
                {p.label}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// A card of the chart of accounts.
export function AccountCardPicker(props: Omit<RecordPickerProps, "path" | "query">) {
  return <RecordPicker path="/v1/account-cards" query={{ sortBy: "code", sortDir: "asc" }} {...props} />;
}

// A party of one kind (vendor 1, customer 2, ...).
export function PartyPicker({ type, ...props }: Omit<RecordPickerProps, "path" | "query"> & { type: number }) {
  return <RecordPicker path="/v1/accounts" query={{ type: String(type), sortBy: "txt", sortDir: "asc" }} {...props} />;
}
