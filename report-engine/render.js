"use strict";
// A report configuration becomes one HTML page, printed to PDF by Debian's
// chromium through playwright-core. Configurations come from clients: every
// text is written as text, never as HTML, and the page loads nothing but
// data: URLs (no file, http or https request leaves it).
const fs = require("node:fs");
const path = require("node:path");
const { fixTextLayer } = require("./textlayer");

const FONT_DIR = path.join(__dirname, "node_modules", "@fontsource", "cairo", "files");
const FONT_FILES = [
  ["arabic", 400], ["arabic", 700], ["latin", 400], ["latin", 700],
];

let fontFaces = null;
// The web client's Cairo font, embedded so that nothing is fetched.
function cairoFontFaces() {
  if (fontFaces !== null) return fontFaces;
  fontFaces = FONT_FILES.map(([subset, weight]) => {
    const file = path.join(FONT_DIR, `cairo-${subset}-${weight}-normal.woff2`);
    let data;
    try {
      data = fs.readFileSync(file).toString("base64");
    } catch {
      return "";
    }
    return `@font-face{font-family:"Cairo";font-style:normal;font-weight:${weight};` +
      `src:url(data:font/woff2;base64,${data}) format("woff2");}`;
  }).join("\n");
  return fontFaces;
}

function escapeHtml(value) {
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function text(value) {
  if (value === null || value === undefined) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

// A cell's text; a word joined by hyphens (a document number, a date) is
// never broken at them in a narrow column.
function cellHtml(value) {
  return escapeHtml(text(value)).replace(/[^\s-]*[^\s]-[^\s]+/g, (w) => `<span class="word">${w}</span>`);
}

function obj(value) {
  return value && typeof value === "object" && !Array.isArray(value) ? value : {};
}

// Only inline images: anything else would be a request out of the page.
function dataImage(uri, cls) {
  if (typeof uri !== "string" || !/^data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/=\s]*$/i.test(uri)) return "";
  return `<img class="${cls}" src="${escapeHtml(uri)}" alt="">`;
}

function pageSize(config) {
  const p = typeof config.pageSize === "string" ? config.pageSize.trim().toUpperCase() : "";
  return p === "A5" ? "A5" : "A4";
}

function language(config) {
  const pm = obj(config.printMeta);
  const l = typeof config.locale === "string" && config.locale ? config.locale : pm.language;
  return l === "en" ? "en" : "ar";
}

function chartSeries(config) {
  const chart = obj(config.chart);
  if (Array.isArray(chart.data)) {
    return chart.data.map((d) => ({ label: text(obj(d).label), value: Number(obj(d).value) || 0 }));
  }
  const rows = Array.isArray(obj(config.table).rows) ? config.table.rows : [];
  const labelKey = typeof chart.labelKey === "string" ? chart.labelKey : "";
  const valueKey = typeof chart.valueKey === "string" ? chart.valueKey : "";
  if (!labelKey || !valueKey) return [];
  return rows.slice(0, 50).map((r) => ({ label: text(obj(r)[labelKey]), value: Number(obj(r)[valueKey]) || 0 }));
}

const PALETTE = ["#2563eb", "#16a34a", "#dc2626", "#d97706", "#7c3aed", "#0891b2", "#db2777", "#65a30d"];

function chartSvg(config) {
  const chart = obj(config.chart);
  if (chart.enabled !== true) return "";
  const series = chartSeries(config);
  if (series.length === 0) return "";
  const W = 600, H = 240, pad = 30;
  const max = Math.max(...series.map((s) => s.value), 0) || 1;
  let body = "";
  if (chart.type === "pie") {
    const total = series.reduce((a, s) => a + Math.max(s.value, 0), 0) || 1;
    let angle = -Math.PI / 2;
    const cx = W / 2, cy = H / 2, r = H / 2 - 10;
    series.forEach((s, i) => {
      const a = (Math.max(s.value, 0) / total) * Math.PI * 2;
      const x1 = cx + r * Math.cos(angle), y1 = cy + r * Math.sin(angle);
      angle += a;
      const x2 = cx + r * Math.cos(angle), y2 = cy + r * Math.sin(angle);
      const large = a > Math.PI ? 1 : 0;
      body += `<path d="M${cx},${cy} L${x1.toFixed(2)},${y1.toFixed(2)} A${r},${r} 0 ${large} 1 ${x2.toFixed(2)},${y2.toFixed(2)} Z" fill="${PALETTE[i % PALETTE.length]}"><title>${escapeHtml(s.label)}</title></path>`;
    });
  } else {
    const step = (W - 2 * pad) / series.length;
    const y = (v) => H - pad - (Math.max(v, 0) / max) * (H - 2 * pad);
    if (chart.type === "line") {
      const pts = series.map((s, i) => `${(pad + step * (i + 0.5)).toFixed(2)},${y(s.value).toFixed(2)}`).join(" ");
      body += `<polyline points="${pts}" fill="none" stroke="${PALETTE[0]}" stroke-width="2"/>`;
    } else {
      series.forEach((s, i) => {
        const top = y(s.value);
        body += `<rect x="${(pad + step * i + step * 0.15).toFixed(2)}" y="${top.toFixed(2)}" width="${(step * 0.7).toFixed(2)}" height="${(H - pad - top).toFixed(2)}" fill="${PALETTE[i % PALETTE.length]}"><title>${escapeHtml(s.label)}</title></rect>`;
      });
    }
    body += `<line x1="${pad}" y1="${H - pad}" x2="${W - pad}" y2="${H - pad}" stroke="#555"/>`;
    series.forEach((s, i) => {
      body += `<text x="${(pad + step * (i + 0.5)).toFixed(2)}" y="${H - pad + 14}" font-size="10" text-anchor="middle">${escapeHtml(s.label)}</text>`;
    });
  }
  return `<svg class="chart" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${H}" width="100%" height="${H}">${body}</svg>`;
}

const WORDS = {
  ar: { printedBy: "طُبع بواسطة", at: "في", branch: "الفرع" },
  en: { printedBy: "Printed by", at: "at", branch: "Branch" },
};

function buildHtml(config) {
  const cfg = obj(config);
  const lang = language(cfg);
  const dir = lang === "ar" ? "rtl" : "ltr";
  const w = WORDS[lang];
  const meta = obj(cfg.meta);
  const table = obj(cfg.table);
  const columns = (Array.isArray(table.columns) ? table.columns : []).map(obj).filter((c) => typeof c.key === "string");
  const rows = Array.isArray(table.rows) ? table.rows : [];
  const images = obj(cfg.images);
  const pm = obj(cfg.printMeta);
  const size = pageSize(cfg);

  const head = columns.map((c) => `<th>${escapeHtml(text(c.label))}</th>`).join("");
  const body = rows.map((r) => {
    const row = obj(r);
    return `<tr>${columns.map((c) => `<td>${cellHtml(row[c.key])}</td>`).join("")}</tr>`;
  }).join("\n");
  const printed = pm.userFullName || pm.printedAt
    ? `<div class="printed">${escapeHtml(w.printedBy)} ${escapeHtml(text(pm.userFullName))} ${escapeHtml(w.at)} ${escapeHtml(text(pm.printedAt))}</div>`
    : "";
  const branch = typeof meta.branch === "string" && meta.branch.trim()
    ? `<div class="branch">${escapeHtml(w.branch)}: ${escapeHtml(meta.branch)}</div>` : "";
  const subtitle = typeof meta.subtitle === "string" && meta.subtitle ? `<div class="subtitle">${escapeHtml(meta.subtitle)}</div>` : "";
  const company = typeof meta.company === "string" && meta.company.trim() ? `<div class="company">${escapeHtml(meta.company)}</div>` : "";
  // The totals row under the columns, as the screen shows it.
  const totals = table.totals && typeof table.totals === "object" && !Array.isArray(table.totals)
    ? `<tfoot><tr>${columns.map((c) => `<td>${cellHtml(table.totals[c.key])}</td>`).join("")}</tr></tfoot>` : "";

  return `<!DOCTYPE html>
<html lang="${lang}" dir="${dir}">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; font-src data:; style-src 'unsafe-inline'">
<style>
${cairoFontFaces()}
@page { size: ${size}; margin: 12mm 10mm; }
html, body { margin: 0; padding: 0; }
body { font-family: "Cairo", sans-serif; font-size: ${size === "A5" ? 9 : 10}pt; color: #111; direction: ${dir}; }
h1 { font-size: ${size === "A5" ? 15 : 18}pt; margin: 0 0 4pt 0; text-align: start; }
.header-image, .footer-image { display: block; max-width: 100%; max-height: 30mm; margin: 0 0 6pt 0; }
.branch, .subtitle { margin: 0 0 4pt 0; color: #333; }
.company { font-size: ${size === "A5" ? 11 : 13}pt; font-weight: 700; margin: 0 0 2pt 0; }
tfoot td { font-weight: 700; background: #f5f5f5; }
.word { white-space: nowrap; }
table { width: 100%; border-collapse: collapse; margin-top: 6pt; }
thead { display: table-header-group; }
tr { page-break-inside: avoid; }
th, td { border: 0.5pt solid #999; padding: 2pt 4pt; text-align: start; }
th { background: #eee; font-weight: 700; }
.chart { margin-top: 8pt; }
.printed { margin-top: 8pt; font-size: 8pt; color: #555; }
</style>
</head>
<body>
${dataImage(images.header, "header-image")}
${company}
<h1>${escapeHtml(text(meta.title))}</h1>
${branch}
${subtitle}
<table>
<thead><tr>${head}</tr></thead>
<tbody>
${body}
</tbody>
${totals}
</table>
${chartSvg(cfg)}
${dataImage(images.footer, "footer-image")}
${printed}
</body>
</html>`;
}

function browserPath() {
  const set = process.env.PUPPETEER_EXECUTABLE_PATH;
  if (set) return set;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    if (!dir) continue;
    const cand = path.join(dir, "chromium");
    try {
      fs.accessSync(cand, fs.constants.X_OK);
      return cand;
    } catch {
      // next folder
    }
  }
  throw new Error("no chrome/edge browser found: install chromium or set PUPPETEER_EXECUTABLE_PATH");
}

async function launchBrowser() {
  const { chromium } = require("playwright-core");
  const args = ["--disable-gpu", "--disable-dev-shm-usage"];
  // Chromium refuses its sandbox to root.
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: browserPath(), headless: true, args });
}

async function renderPdf(browser, config) {
  const cfg = obj(config);
  const context = await browser.newContext({ javaScriptEnabled: false, offline: true });
  try {
    // Nothing but the page itself: every request it would make is refused.
    await context.route("**/*", (route) => route.abort());
    const page = await context.newPage();
    await page.setContent(buildHtml(cfg), { waitUntil: "load" });
    return fixTextLayer(await page.pdf({ format: pageSize(cfg), printBackground: true, preferCSSPageSize: true }));
  } finally {
    await context.close();
  }
}

module.exports = { buildHtml, renderPdf, launchBrowser, escapeHtml, pageSize };
