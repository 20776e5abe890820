"use strict";
// The page a configuration becomes: texts as text, only inline images,
// right to left for Arabic, the table by its columns, the page size.
const test = require("node:test");
const assert = require("node:assert/strict");
const { buildHtml, pageSize } = require("./render");

const base = {
  meta: { title: "تقرير المبيعات", branch: "الفرع" },
  table: { columns: [{ key: "b", label: "ثاني" }, { key: "a", label: "أول" }], rows: [{ a: 1, b: "x", c: "hidden" }] },
};

test("texts are written as text, never as markup", () => {
  const html = buildHtml({
    meta: { title: "<script>alert(1)</script>", branch: "<b>&</b>" },
    table: { columns: [{ key: "k", label: "<i>L</i>" }], rows: [{ k: "<img src=x onerror=1>" }] },
    printMeta: { userFullName: "\"quoted'", printedAt: "2025-03-01T08:30:00Z" },
  });
  assert.ok(!html.includes("<script>"));
  assert.ok(html.includes("&lt;script&gt;alert(1)&lt;/script&gt;"));
  assert.ok(html.includes("&lt;b&gt;&amp;&lt;/b&gt;"));
  assert.ok(html.includes("&lt;i&gt;L&lt;/i&gt;"));
  assert.ok(html.includes("&lt;img src=x onerror=1&gt;"));
  assert.ok(html.includes("&quot;quoted&#39;"));
});

test("only data: images are drawn", () => {
  const cases = [
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["data:image/svg+xml;base64,PHN2Zz4=", true],
    ["file:///etc/passwd", false],
    ["http://127.0.0.1:9/x.png", false],
    ["https://example.com/x.png", false],
    ["data:text/html;base64,PHA+", false],
    ["data:image/png;base64,AAA\" onload=\"x", false],
    ["  ", false],
  ];
  for (const [uri, drawn] of cases) {
    const html = buildHtml({ ...base, images: { header: uri } });
    assert.equal(html.includes('class="header-image"'), drawn, uri);
  }
});

test("Arabic goes right to left in Cairo; English left to right", () => {
  const ar = buildHtml({ ...base, locale: "ar" });
  assert.match(ar, /<html lang="ar" dir="rtl">/);
  assert.match(ar, /@font-face\{font-family:"Cairo"/);
  assert.match(ar, /font-family: "Cairo"/);
  const fromPrintMeta = buildHtml({ ...base, printMeta: { language: "en" } });
  assert.match(fromPrintMeta, /<html lang="en" dir="ltr">/);
});

test("the table follows the columns' order and keys", () => {
  const html = buildHtml(base);
  assert.match(html, /<th>ثاني<\/th><th>أول<\/th>/);
  assert.match(html, /<tr><td>x<\/td><td>1<\/td><\/tr>/);
  assert.ok(!html.includes("hidden"));
});

test("charts are inline SVG, only when enabled", () => {
  const rows = [{ n: "a", v: 3 }, { n: "b", v: 5 }];
  for (const type of ["bar", "line", "pie"]) {
    const html = buildHtml({ ...base, table: { ...base.table, rows }, chart: { enabled: true, type, labelKey: "n", valueKey: "v" } });
    assert.match(html, /<svg class="chart"/, type);
  }
  assert.ok(!buildHtml({ ...base, chart: { enabled: "true", type: "bar", data: [{ label: "a", value: 1 }] } }).includes("<svg"));
});

test("page size A4 unless A5", () => {
  assert.equal(pageSize({ pageSize: " a5 " }), "A5");
  assert.equal(pageSize({ pageSize: "Letter" }), "A4");
  assert.equal(pageSize({}), "A4");
  assert.match(buildHtml({ ...base, pageSize: "A5" }), /@page \{ size: A5;/);
});

test("printed by who and when", () => {
  const html = buildHtml({ ...base, printMeta: { userFullName: "أميرة", printedAt: "2025-03-01T08:30:00Z" } });
  assert.match(html, /طُبع بواسطة أميرة في 2025-03-01T08:30:00Z/);
  const en = buildHtml({ ...base, locale: "en", printMeta: { userFullName: "Amira", printedAt: "now" } });
  assert.match(en, /Printed by Amira at now/);
});

test("a hyphenated word stays whole in its cell; the totals row follows the columns", () => {
  const html = buildHtml({ ...base, table: { ...base.table, rows: [{ a: "MR-000001 و 2026-12-29", b: "<x>-y" }], totals: { a: "42.50", b: "المجموع", c: "hidden" } } });
  assert.ok(html.includes('<td>&lt;x&gt;<span class="word">-y</span></td>') || html.includes('<td><span class="word">&lt;x&gt;-y</span></td>'));
  assert.ok(html.includes('<span class="word">MR-000001</span> و <span class="word">2026-12-29</span>'));
  assert.ok(html.includes("<tfoot><tr><td>المجموع</td><td>42.50</td></tr></tfoot>"));
});
