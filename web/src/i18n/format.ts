// Figures and dates as the user's language writes them. Every screen shows
// amounts, ratios, counts and dates through these, so a reply's raw digits
// (18861.75, 46.666667, 2026-12-29T15:12:56Z) never reach the user.
import { isRtl, t } from "./translate";

// Arabic is written here with Western digits, as the printed documents
// are, so both languages group thousands with "," and mark places with ".".
const GROUP = ",";

function finite(v: unknown): number | null {
  if (v === null || v === undefined || v === "") return null;
  const n = typeof v === "number" ? v : Number(v);
  return Number.isFinite(n) ? n : null;
}

// The reply's own digits are kept where they fit: toFixed(6) of a large
// figure would show the double's error (9876543219.870001).
function grouped(n: number, minPlaces: number, maxPlaces: number): string {
  let s = String(n);
  if (s.includes("e") || (s.split(".")[1]?.length ?? 0) > maxPlaces) {
    // Half away from zero on the decimal written, not on the double's
    // binary neighbour (1.005 is stored as 1.00499…).
    const f = 10 ** maxPlaces;
    s = Math.abs(n) * f < 2 ** 52 ? ((Math.sign(n) * Math.round(Math.abs(n) * f + 1e-7)) / f).toFixed(maxPlaces) : n.toFixed(maxPlaces);
  }
  let [whole, frac = ""] = s.split(".");
  frac = frac.replace(/0+$/, "").padEnd(minPlaces, "0");
  const negative = whole.startsWith("-");
  if (negative) whole = whole.slice(1);
  whole = whole.replace(/\B(?=(\d{3})+(?!\d))/g, GROUP);
  const zero = /^0$/.test(whole) && /^0*$/.test(frac);
  return `${negative && !zero ? "-" : ""}${whole}${frac ? `.${frac}` : ""}`;
}

// An amount with the currency's places (two), grouped in thousands.
export function formatAmount(v: unknown, places = 2): string {
  const n = finite(v);
  if (n === null) return "";
  return grouped(n, places, places);
}

// A ledger figure: the currency's places, and more where the figure has
// them (a unit cost to six), so a report never hides a stored digit.
export function formatFigure(v: unknown, places = 2): string {
  const n = finite(v);
  if (n === null) return "";
  return grouped(n, places, Math.max(places, 6));
}

// A balance kept as credit minus debit (a party's, a card's) as its size
// and side, as the account statements write it: a party the business owes
// reads "Cr", one that owes the business "Dr".
export function formatBalance(v: unknown): string {
  const n = finite(v ?? 0);
  if (n === null) return "";
  if (Math.abs(n) < 1e-9) return formatAmount(0);
  return `${formatFigure(Math.abs(n))} ${t(n < 0 ? "report.side.debit" : "report.side.credit")}`;
}

// A ratio or a percentage rounded to the places its report gives it.
export function formatRatio(v: unknown, places = 2): string {
  const n = finite(v);
  if (n === null) return "";
  return grouped(n, 0, places);
}

// A quantity: grouped, its places as stored (up to six).
export function formatQuantity(v: unknown): string {
  const n = finite(v);
  if (n === null) return "";
  return grouped(n, 0, 6);
}

const MONTHS_EN = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
// A timestamp the server wrote: a local one ("2026-12-29 15:12:56",
// "2026-12-29T15:12") or one with its zone ("…Z", "…+02:00").
const ISO_TIME = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(Z|[+-]\d{2}:?\d{2})?$/;

const pad = (n: number) => String(n).padStart(2, "0");

function dayText(y: number, m: number, d: number): string {
  return isRtl() ? `${pad(d)}/${pad(m)}/${y}` : `${d} ${MONTHS_EN[m - 1]} ${y}`;
}

// A calendar day (yyyy-mm-dd, or the day of a timestamp) as the language
// writes it: 29/12/2026 in Arabic, 29 Dec 2026 in English.
export function formatDate(v: unknown): string {
  const s = v === null || v === undefined ? "" : String(v).trim();
  const day = ISO_DATE.exec(s.slice(0, 10));
  if (!day) return s;
  const time = ISO_TIME.exec(s);
  if (time && time[7]) {
    const at = new Date(s);
    if (!Number.isNaN(at.getTime())) return dayText(at.getFullYear(), at.getMonth() + 1, at.getDate());
  }
  return dayText(Number(day[1]), Number(day[2]), Number(day[3]));
}

// The stored yyyy-mm-dd of a day or of a timestamp (one with a zone in the
// browser's own day).
export function dayOf(v: unknown): string {
  const s = v === null || v === undefined ? "" : String(v).trim();
  const m = ISO_TIME.exec(s);
  if (m && m[7]) {
    const at = new Date(s);
    if (!Number.isNaN(at.getTime())) return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
  }
  return ISO_DATE.test(s.slice(0, 10)) ? s.slice(0, 10) : "";
}

// A timestamp as its day and its local time (24 hours); one with a zone is
// shown in the browser's own time.
export function formatDateTime(v: unknown): string {
  const s = v === null || v === undefined ? "" : String(v).trim();
  const m = ISO_TIME.exec(s);
  if (!m) return formatDate(s);
  if (m[7]) {
    const at = new Date(s);
    if (!Number.isNaN(at.getTime())) return `${dayText(at.getFullYear(), at.getMonth() + 1, at.getDate())} ${pad(at.getHours())}:${pad(at.getMinutes())}`;
  }
  return `${dayText(Number(m[1]), Number(m[2]), Number(m[3]))} ${m[4]}:${m[5]}`;
}

// A date typed as the language writes it (29/12/2026, 29-12-2026, or the
// stored 2026-12-29) as the stored yyyy-mm-dd; "" when it names no day.
export function parseDate(text: string): string {
  const s = text.trim();
  let y: number, m: number, d: number;
  const iso = ISO_DATE.exec(s);
  const dmy = /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{4})$/.exec(s);
  if (iso) [y, m, d] = [Number(iso[1]), Number(iso[2]), Number(iso[3])];
  else if (dmy) [d, m, y] = [Number(dmy[1]), Number(dmy[2]), Number(dmy[3])];
  else {
    const named = /^(\d{1,2})\s+([A-Za-z]{3})[a-z]*\s+(\d{4})$/.exec(s);
    const month = named ? MONTHS_EN.findIndex((x) => x.toLowerCase() === named[2].toLowerCase()) : -1;
    if (!named || month < 0) return "";
    [d, m, y] = [Number(named[1]), month + 1, Number(named[3])];
  }
  const at = new Date(Date.UTC(y, m - 1, d));
  if (at.getUTCFullYear() !== y || at.getUTCMonth() !== m - 1 || at.getUTCDate() !== d) return "";
  return `${y}-${pad(m)}-${pad(d)}`;
}

// A text with a count, in the plural form the language gives that count:
// the key's ".one", ".two", ".few", ".many" or ".zero" text where the
// dictionary has one, else the key's own; "{n}" is the count.
export function countText(key: string, n: number): string {
  const form = new Intl.PluralRules(isRtl() ? "ar" : "en").select(n);
  const own = t(`${key}.${form}`);
  const text = own === `${key}.${form}` ? t(key) : own;
  return text.replace("{n}", formatQuantity(n));
}

const LOOKS_ISO_TIME = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}/;

// A stored value in a cell with no formatter of its own: a timestamp or a
// day as the language writes it, anything else as it came.
export function formatStored(v: unknown): string {
  if (v === null || v === undefined) return "";
  const s = String(v);
  if (LOOKS_ISO_TIME.test(s)) return formatDateTime(s);
  if (ISO_DATE.test(s)) return formatDate(s);
  return s;
}
