import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { saveDisplaySettings } from "./systemSettings";
import { ar, en } from "./messages";
import {
  AUDIT_KEYS,
  AUDIT_VALUES,
  auditValueText,
  BED_KINDS,
  cellText,
  bedKindText,
  FULFILMENT_MODES,
  joinList,
  nameText,
  NOTE_PATTERNS,
  PARTY_TYPES,
  partyTypeText,
  SEEDED_NAMES,
  STATUS_WORDS,
  statusWord,
  storedName,
  storedText,
  TAX_KINDS,
  taxKindText,
  tokenName,
  WARRANTY_SOURCES,
  warrantySourceText,
} from "./vocabulary";

// The server's sources, read as its declarations: the status words each
// module compares, stores or lists, the kinds it accepts, the fixed notes
// it writes.
const SERVER = join(__dirname, "../../../src");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.(cpp|hpp)$/.test(name) ? [readFileSync(p, "utf8")] : [];
  });
}

const CODE = sources(SERVER);
const fileOf = (path: string) => readFileSync(join(SERVER, path), "utf8");
const WORD = /^[A-Z][A-Za-z]+$/;

function all(re: RegExp, pick: (m: RegExpExecArray) => string[] = (m) => [m[1]]): Set<string> {
  const out = new Set<string>();
  for (const text of CODE) for (const m of text.matchAll(new RegExp(re.source, re.flags.includes("g") ? re.flags : re.flags + "g"))) pick(m).forEach((w) => out.add(w));
  return out;
}

const quoted = (list: string, q = '"') => [...list.matchAll(new RegExp(`${q}([^${q}]*)${q}`, "g"))].map((m) => m[1]);

function serverStatusWords(): string[] {
  const found = new Set<string>([
    // status == "X", status != "X", .status = "X"
    ...all(/[sS]tatus\w*\s*[!=]?=\s*"([A-Z][A-Za-z]+)"/),
    // "...Status" = 'X' and "...Status" IN ('X', 'Y') in the queries
    ...all(/Status\\"\s*(?:=|<>)\s*'([A-Z][A-Za-z]+)'/),
    ...all(/Status\\"(?:,\s*''\))?\s*(?:NOT\s+)?IN\s*\(([^)]*)\)/, (m) => quoted(m[1], "'")),
    // the declared lists: kStatuses, kJobStatuses, ...
    ...all(/k\w*(?:Status|Statuses|States)\w*\s*(?:\[\])?\s*=\s*\{([^;]*?)\};/, (m) => quoted(m[1])),
    // the spellings a status is read from, mapped to the stored word
    ...all(/\{"([a-z]+)", "([A-Z][A-Za-z]+)"\},/, (m) => (m[1] === m[2].toLowerCase() ? [m[2]] : [])),
    // the statuses a register may be set to, and a status column's default
    ...all(/setRegisterStatus\(c, "\w+", \{([^}]*)\}\)/, (m) => quoted(m[1])),
    ...all(/Status(?:\\"|", ")\s*VARCHAR\(\d+\) DEFAULT '([A-Z][A-Za-z]+)'/),
    // a status written as it is stored: VALUES (..., 'Given', ...) in a status insert
    ...all(/Status\\"[^;]*?VALUES \([^)]*'([A-Z][a-z]+)'/),
    // the "status" member of a reply
    ...all(/\{"status", "([A-Z][A-Za-z]+)"\}/),
  ]);
  return [...found].filter((w) => WORD.test(w)).sort();
}

describe("the server's vocabularies have texts in both languages", () => {
  const cases: [string, string[], Record<string, [string, string]>][] = [
    ["status words", serverStatusWords(), STATUS_WORDS],
    ["tax kinds", [...all(/for \(std::string_view known : \{([^}]*)\}\)/, (m) => quoted(m[1]))], TAX_KINDS],
    ["fulfilment modes", [...all(/kModes = \{([^}]*)\}/, (m) => quoted(m[1]))], FULFILMENT_MODES],
    ["fixed journal notes", [...all(/(?:\.|journal)Notes = "([A-Z][a-z]+(?: [a-z]+)+ )"/), "Receipt voucher ", "Payment voucher "], NOTE_PATTERNS],
    ["seeded names", [...all(/kBootstrap\w*Txt = "([^"]+)"/), ...all(/\? "(Admission \w+ rate)" : "(Admission \w+ rate)"/, (m) => [m[1], m[2]])], SEEDED_NAMES],
    // notes written as a fixed text and the document's number or id
    ["notes before a number", [...all(/(?:text|txt|notes) = (?:core::text::trimToVarchar222\()?"([A-Z][a-z]+(?: [a-z]+)+ #?)" \+/), ...all(/\{user, "([a-z]+:)" \+/)], NOTE_PATTERNS],
    // charge lines the server writes under a fixed name
    ["fixed charge lines", [...all(/'(Night accrual)'/), ...all(/insertDepositChargeTx\([^;]*?"([A-Z][a-z]+ [a-z]+)"/), ...all(/VALUES \('KITCHEN', \?, \?, '([A-Z][a-z]+)'/)], SEEDED_NAMES],
    // the chart of accounts, the demo parties and the units the seed writes in Arabic only
    ["seeded masters", [...all(/\{"\d+", "([^"]+)", "(?:aggregate|detail)"/), ...all(/insertSeedPartyAccount\(\s*ctx, tx, \d, "[A-Z-]+", "([^"]+)"/), ...all(/kPiece = "([^"]+)"/), ...all(/kCashBoxName = "([^"]+)"/)], SEEDED_NAMES],
    // the party type numbers of the code prefix table
    ["party types", [...all(/\{(\d), "[A-Z]+"\}/)], PARTY_TYPES],
    // the warranty sources a ticket's charge follows, the sources a seeded device records
    [
      "warranty sources",
      [
        ...quoted(fileOf("workshop/server/guarantee.cpp").split("maintenanceWarrantyChargeTarget(")[1].split("\n}\n")[0]).filter((w) => WORD.test(w)),
        ...quoted(fileOf("workshop/server/uat_users.cpp").match(/'Received', \?, ('[A-Z][a-z]+')/)![1], "'"),
        "None",
      ],
      WARRANTY_SOURCES,
    ],
    // the kind a bed is given when none is
    ["bed kinds", ["clinic/beds.cpp", "hospital/bed_upkeep.cpp"].flatMap((f) => [...fileOf(f).matchAll(/if \(kind\.empty\(\)\) kind = "(\w+)"|\\"bedKind\\", '(\w+)'/g)].map((m) => m[1] ?? m[2])), BED_KINDS],
  ];

  it.each(cases)("%s", (_name, words, table) => {
    // The walk must find the declarations at all, or it proves nothing.
    expect(words.length).toBeGreaterThan(1);
    const missing = words.filter((w) => !table[w] || !table[w][0].trim() || !table[w][1].trim() || !/[\u0600-\u06ff]/.test(table[w][0]));
    expect(missing).toEqual([]);
  });

  it("finds the statuses of the subsystems the tester named", () => {
    const words = serverStatusWords();
    for (const w of ["Waiting", "Admitted", "Discharged", "Held", "Approved", "Invoiced", "Requested", "ResultEntered", "Dispensed", "InRepair", "InWork", "Posted", "Draft"]) expect(words, w).toContain(w);
  });
});

// Every key the permission audit, its preview and its repairs write, read
// from the server's writers, and the fixed values they write.
describe("the permission audit's keys have texts in both languages", () => {
  const WRITERS = ["auth/permission_audit.cpp", "auth/permission_audit_http.cpp", "auth/policy_audit.cpp"].map(fileOf).join("\n");
  const keys = [...new Set([...WRITERS.matchAll(/\{"([a-zA-Z][a-zA-Z0-9]*)",|\["([a-zA-Z][a-zA-Z0-9]*)"\]/g)].map((m) => m[1] ?? m[2]))].filter((k) => !["status", "report", "repair"].includes(k));
  // "repair" only wraps the repair's own figures, which the screen shows one level up.
  const section = (k: string) => !!ar[`audit.section.${k}`] && !!en[`audit.section.${k}`];

  it("labels every key as a row, a column or a section", () => {
    expect(keys.length).toBeGreaterThan(60);
    for (const k of ["permissionRows", "permissionM8Structural", "usersAdmin", "backfilledMissingRows", "wouldDenyByToken"]) expect(keys).toContain(k);
    const missing = keys.filter((k) => !section(k) && !(AUDIT_KEYS[k] && /[\u0600-\u06ff]/.test(AUDIT_KEYS[k][0]) && AUDIT_KEYS[k][1].trim()));
    expect(missing).toEqual([]);
  });

  it("names every mode and phase the report writes", () => {
    const values = [...WRITERS.matchAll(/return (?:[^;"]*\? )?"([a-z][a-zA-Z]+)"(?: : "([a-z][a-zA-Z]+)")?;/g)].flatMap((m) => [m[1], m[2]]).filter(Boolean);
    expect(values).toEqual(expect.arrayContaining(["fixStorage", "steady", "reviewWouldDeny", "armEnforceWaves"]));
    const modes = [...fileOf("auth/route_policy.cpp").matchAll(/return "(off|audit|enforce)";/g)].map((m) => m[1]);
    expect(modes.length).toBe(3);
    const missing = [...values, ...modes, "true", "false"].filter((v) => !AUDIT_VALUES[v] || !/[\u0600-\u06ff]/.test(AUDIT_VALUES[v][0]));
    expect(missing).toEqual([]);
  });
});

describe("stored words in the user's language", () => {
  afterEach(() => saveDisplaySettings({ language: "ar" }));

  const cases: [string, () => string, string, string][] = [
    ["a status", () => statusWord("Admitted"), "منوّم", "Admitted"],
    ["a status with spaces", () => statusWord(" Posted "), "مرحّل", "Posted"],
    ["an unknown word as stored", () => statusWord("Whatever"), "Whatever", "Whatever"],
    ["a tax kind in any case", () => taxKindText("Withholding"), "ضريبة مستقطعة", "Withholding"],
    ["the seeded role", () => storedText("Administrator"), "مدير النظام", "Administrator"],
    ["a journal note with its number", () => storedText("Sales invoice SI-00002"), "فاتورة مبيعات SI-00002", "Sales invoice SI-00002"],
    ["a voucher note", () => storedText("Receipt voucher RV-00001"), "سند قبض RV-00001", "Receipt voucher RV-00001"],
    ["a typed note that only begins like one", () => storedText("Sales invoice for my friend"), "Sales invoice for my friend", "Sales invoice for my friend"],
    ["a typed name", () => storedText("مدير الفرع"), "مدير الفرع", "مدير الفرع"],
    ["a list", () => joinList(["a", "b"]), "a، b", "a, b"],
    ["a party type by its number", () => partyTypeText(6), "مريض", "Patient"],
    ["a warranty source", () => warrantySourceText("RepairGuarantee"), "ضمان الإصلاح", "Repair guarantee"],
    ["a bed's default kind", () => bedKindText("Standard"), "عادي", "Standard"],
    ["a typed bed kind as typed", () => bedKindText("غرفة عزل"), "غرفة عزل", "غرفة عزل"],
    ["a night's charge line", () => storedText("Night accrual"), "استحقاق الليلة", "Night accrual"],
    ["a deposit's charge line", () => storedText("Deposit applied"), "خصم من التأمين", "Deposit applied"],
    ["an unused deposit's note", () => storedText("Unused admission deposit #2"), "باقي تأمين الإقامة غير المستخدم رقم 2", "Unused admission deposit #2"],
    ["a repair deposit's refund note", () => storedText("Maintenance deposit refund MR-000003"), "رد عربون الصيانة MR-000003", "Maintenance deposit refund MR-000003"],
    ["a kitchen batch on the service board", () => storedText("batch:1"), "دفعة المطبخ رقم 1", "Kitchen batch 1"],
    ["the seeded print type", () => storedText("Kitchen"), "المطبخ", "Kitchen"],
    ["a payment type named in both languages", () => storedText("آجل (Credit)"), "آجل", "Credit"],
    ["another one", () => cellText("بطاقات ائتمان (Credit Cards)"), "بطاقات ائتمان", "Credit Cards"],
    ["a typed name with a bracket stays", () => storedText("فرع (2)"), "فرع (2)", "فرع (2)"],
    ["a seeded vital field", () => storedText("ضغط انقباضي"), "ضغط انقباضي", "Systolic pressure"],
    ["a workshop report's status", () => cellText("Cancelled"), "ملغى", "Cancelled"],
    ["a stored time in a cell", () => cellText("2026-12-29T15:12:56"), "29/12/2026 15:12", "29 Dec 2026 15:12"],
    ["the full-access profile", () => storedName("admin.full"), "كامل الصلاحيات", "Full access"],
    ["a profile named by its token", () => storedName("clinic.doctor"), "طبيب العيادة", "Clinic doctor"],
    ["an operation's token in a cell", () => cellText("users.view"), "عرض المستخدمين", "View users"],
    ["a file name in a cell stays", () => cellText("backup.fdb"), "backup.fdb", "backup.fdb"],
    ["an area's wildcard", () => tokenName("reception.*"), "كل صلاحيات الاستقبال", "Every reception operation"],
    ["a wildcard in the audit", () => auditValueText("reception.*"), "كل صلاحيات الاستقبال", "Every reception operation"],
    ["the audit's time", () => auditValueText("2026-12-29T15:12:56"), "29/12/2026 15:12", "29 Dec 2026 15:12"],
    ["the audit's yes", () => auditValueText(true), "نعم", "Yes"],
    ["a seeded master by its second-language name", () => nameText({ txt: "المخزن الرئيسي", txt2: "Main warehouse" }), "المخزن الرئيسي", "Main warehouse"],
    ["a seeded account card", () => cellText("النقدية بالصندوق"), "النقدية بالصندوق", "Cash on hand"],
    ["a record with no second name", () => nameText({ txt: "مخزن الفرع", txt2: "" }), "مخزن الفرع", "مخزن الفرع"],
  ];

  it.each(cases)("%s", (_name, show, arabic, english) => {
    saveDisplaySettings({ language: "ar" });
    expect(show()).toBe(arabic);
    saveDisplaySettings({ language: "en" });
    expect(show()).toBe(english);
  });
});
