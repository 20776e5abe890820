"use strict";
// The text a reader takes out of a PDF of ours is the words as shown: an
// Arabic invoice whose words are drawn with ligatures (sheen-reh, lam-alef,
// lam-yeh) and an English report, rendered on the real chromium and read
// back with poppler's pdftotext.
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchBrowser, renderPdf } = require("./render");
const { fixContent, fixCMap, glyphMapText } = require("./textlayer");

// Reading order marks that pdftotext puts around right-to-left runs.
const MARKS = /[\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

function extracted(pdf) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qorvan-textlayer-"));
  try {
    const file = path.join(dir, "r.pdf");
    fs.writeFileSync(file, pdf);
    // A mark bounds a run: read as a blank, as it shows.
    return execFileSync("pdftotext", ["-layout", file, "-"]).toString("utf8").replace(MARKS, " ");
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const words = (text) => new Set(text.split(/[\s:|]+/).filter(Boolean));

const CASES = [
  {
    name: "a word of one ligature",
    config: { locale: "ar", meta: { title: "طُبع مُحَمَّد" }, table: { columns: [{ key: "a", label: "لا" }], rows: [{ a: "لالا" }] } },
    want: ["لا", "لالا"],
  },
  {
    // A letter's marks are drawn as glyphs of their own.
    name: "words with vowel marks",
    config: { locale: "ar", meta: { title: "طُبع مُحَمَّد" }, table: { columns: [{ key: "a", label: "مُسند" }], rows: [{ a: "سِعْرٌ" }] } },
    want: ["طُبع", "مُحَمَّد", "مُسند", "سِعْرٌ"],
  },
  {
    name: "an Arabic invoice",
    config: {
      locale: "ar",
      pageSize: "A5",
      meta: { title: "فاتورة مبيعات SI-00006", company: "شركة النور للتجارة", branch: "الفرع الرئيسي" },
      table: {
        columns: [{ key: "item", label: "الصنف" }, { key: "qty", label: "الكمية" }, { key: "total", label: "الإجمالي" }],
        rows: [
          { item: "شاي أخضر", qty: "2", total: "30.00" },
          { item: "سكر ناعم", qty: "1", total: "12.50" },
        ],
        totals: { item: "الإجمالي", total: "42.50" },
      },
      printMeta: { userFullName: "مدير النظام", printedAt: "2026-03-01T08:30:00Z" },
    },
    want: ["فاتورة", "مبيعات", "SI-00006", "شركة", "النور", "للتجارة", "الفرع", "الرئيسي", "الصنف", "الكمية",
      "الإجمالي", "شاي", "أخضر", "سكر", "ناعم", "30.00", "12.50", "42.50", "مدير", "النظام"],
  },
  {
    name: "an English report",
    config: {
      locale: "en",
      meta: { title: "Trial balance", company: "Alnour Trading Company" },
      table: {
        columns: [{ key: "code", label: "Code" }, { key: "account", label: "Account" }, { key: "debit", label: "Debit" }],
        rows: [{ code: "1101", account: "Main cash office", debit: "1,250.00" }],
        totals: { code: "Totals", debit: "1,250.00" },
      },
    },
    want: ["Trial", "balance", "Alnour", "Trading", "Company", "Code", "Account", "Debit", "1101", "Main", "cash", "office", "1,250.00", "Totals"],
  },
];

test("the extracted text of a rendered PDF holds the words as shown", async () => {
  const browser = await launchBrowser();
  try {
    for (const c of CASES) {
      const got = words(extracted(await renderPdf(browser, c.config)));
      for (const w of c.want) assert.ok(got.has(w), `${c.name}: "${w}" not in ${[...got].join(" ")}`);
    }
  } finally {
    await browser.close();
  }
});

const hex = (s) => Array.from(s).map((c) => c.charCodeAt(0).toString(16).toUpperCase().padStart(4, "0")).join("");

test("right-to-left spans of several letters are turned around, nothing else", () => {
  const span = (s) => `/Span<</ActualText <FEFF${hex(s)}> >> BDC`;
  const cases = [
    // [content, what it becomes (null: unchanged)]
    [`/ReversedChars BMC\n${span("شر")}\n<00F6> Tj\nEMC\nEMC`, `/ReversedChars BMC\n${span("رش")}\n<00F6> Tj\nEMC\nEMC`],
    // A run of one glyph is not marked reversed.
    [`${span("لا")}\n<00C4> Tj\nEMC`, `${span("ال")}\n<00C4> Tj\nEMC`],
    // A letter with its marks.
    [`${span("\u0645\u0651\u064e")}\nEMC`, `${span("\u064e\u0651\u0645")}\nEMC`],
    // A letter drawn after its mark: the letter keeps the text, the mark
    // follows in a span of none, each where it stood.
    [
      `${span("\u0645\u064f")}\n19.15 1.37 Td <0179> Tj\n-4.18 -1.37 Td <0090> Tj\nEMC`,
      `${span("\u064f\u0645")}\n14.97 0 Td <0090> Tj\nEMC\n/Span<</ActualText <FEFF> >> BDC\n4.18 1.37 Td <0179> Tj\n-4.18 -1.37 Td \nEMC`,
    ],
    // The first glyph of a run, after the font and matrix.
    [
      `${span("\u0637\u064f")}\n/F4 24 Tf\n1 0 0 -1 609.9 31 Tm\n<0179> Tj\n-6.84 -1.37 Td <005C> Tj\nEMC`,
      `${span("\u064f\u0637")}\n/F4 24 Tf\n1 0 0 -1 609.9 31 Tm\n-6.84 -1.37 Td <005C> Tj\nEMC\n/Span<</ActualText <FEFF> >> BDC\n6.84 1.37 Td <0179> Tj\n-6.84 -1.37 Td \nEMC`,
    ],
    [`/ReversedChars BMC\n${span("ر")}\n<0042> Tj\nEMC\nEMC`, null],
    [`${span("fi")}\n<0010> Tj\nEMC`, null],
  ];
  for (const [content, want] of cases) assert.equal(fixContent(content), want, content);
});

test("map entries of presentation forms become letters, a ligature's reversed", () => {
  assert.equal(glyphMapText("\uFE8E"), "ا");
  assert.equal(glyphMapText("\uFD0D"), "رش");
  assert.equal(glyphMapText("\uFEF9"), "إل");
  assert.equal(glyphMapText("ab"), "ab");
  const cmap = "2 beginbfchar\n<0006> <FE8E>\n<0030> <0041>\nendbfchar\n1 beginbfrange\n<0010> <0011> <FE8D>\nendbfrange\nendcmap";
  const fixed = fixCMap(cmap);
  assert.match(fixed, /<0006> <0627>/);
  assert.match(fixed, /<0030> <0041>/);
  assert.match(fixed, /<0010> <0627>/);
  assert.match(fixed, /<0011> <0627>/);
  assert.ok(!/beginbfrange/.test(fixed));
  assert.equal(fixCMap("1 beginbfchar\n<0030> <0041>\nendbfchar\nendcmap"), null);
});
