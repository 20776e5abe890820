import type { PrintBranding } from "./branding";

// A document as it is printed: the screen's own view of it (its facts,
// lines and totals as shown) under the branch's header and over its
// footer, in the user's language and direction. The view is rebuilt from
// an allow-list of plain tags with their texts (a field shows its value),
// so nothing of the screen but what it shows reaches the page: no button,
// script, style, event or link.

const KEPT = new Set(["div", "section", "p", "span", "h1", "h2", "h3", "h4", "table", "thead", "tbody", "tfoot", "tr", "th", "td", "ul", "ol", "li", "b", "strong", "i", "em", "small", "br", "bdi", "output", "label", "dl", "dt", "dd"]);
const DROPPED = new Set(["button", "script", "style", "template", "iframe", "object", "embed", "svg", "img", "noscript", "datalist"]);

export const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");

function fieldValue(el: Element): string | null {
  const tag = el.tagName.toLowerCase();
  if (tag === "select") {
    const s = el as HTMLSelectElement;
    return s.selectedOptions[0]?.textContent?.trim() ?? "";
  }
  if (tag === "textarea") return (el as HTMLTextAreaElement).value;
  if (tag === "input") {
    const i = el as HTMLInputElement;
    if (i.type === "hidden" || i.type === "password") return "";
    if (i.type === "checkbox" || i.type === "radio") return i.checked ? "✓" : "";
    return i.value;
  }
  return null;
}

// The printable markup of a part of the screen; skip leaves out parts of
// it (its buttons row, a dialog over it).
export function viewHtml(node: Node, skip: (el: Element) => boolean = () => false): string {
  if (node.nodeType === 3) return escapeHtml(node.textContent ?? "");
  if (node.nodeType !== 1) return "";
  const el = node as Element;
  const tag = el.tagName.toLowerCase();
  if (DROPPED.has(tag) || el.getAttribute("aria-hidden") === "true" || skip(el)) return "";
  const value = fieldValue(el);
  if (value !== null) return `<span class="value">${escapeHtml(value)}</span>`;
  // A field left blank (an entry of the dialog, not the document) prints nothing.
  if (tag === "label" || el.classList.contains("field")) {
    const controls = Array.from(el.querySelectorAll("input, select, textarea"));
    if (controls.length > 0 && controls.every((c) => (fieldValue(c) ?? "") === "")) return "";
  }
  const inner = Array.from(el.childNodes)
    .map((c) => viewHtml(c, skip))
    .join("");
  if (!KEPT.has(tag)) return inner;
  if (tag === "br") return "<br>";
  const span = (tag === "td" || tag === "th") && /^\d{1,2}$/.test(el.getAttribute("colspan") ?? "") ? ` colspan="${el.getAttribute("colspan")}"` : "";
  const cls = el.classList.contains("field-row") ? ' class="row"' : "";
  return `<${tag}${span}${cls}>${inner}</${tag}>`;
}

export interface DocumentPage {
  title: string;
  body: string; // markup made by viewHtml
  branding: PrintBranding;
  lang: string;
  paperSize: "A4" | "A5";
  printedAt: string;
}

const dataImage = (uri: string, cls: string) => (/^data:image\/[a-z0-9.+-]+;base64,[A-Za-z0-9+/=]*$/i.test(uri) ? `<img class="${cls}" src="${uri}" alt="">` : "");

// The whole page of a document, ready for a printer or the browser.
export function documentPageHtml(p: DocumentPage): string {
  const rtl = p.lang !== "en";
  const b = p.branding;
  const head = [dataImage(b.header, "header-image"), b.company ? `<div class="company">${escapeHtml(b.company)}</div>` : "", b.branch ? `<div class="branch">${escapeHtml(b.branch)}</div>` : ""].join("");
  const foot = [b.notes ? `<div class="notes">${escapeHtml(b.notes)}</div>` : "", dataImage(b.footer, "footer-image"), `<div class="printed">${escapeHtml(p.printedAt)}</div>`].join("");
  const style =
    `@page{size:${p.paperSize};margin:10mm}html,body{background:#fff;color:#000}` +
    `body{margin:0;font-family:Cairo,sans-serif;font-size:${p.paperSize === "A5" ? 10 : 11}pt;direction:${rtl ? "rtl" : "ltr"}}` +
    "header,footer{margin-bottom:6pt}footer{margin-top:8pt;border-top:0.5pt solid #999;padding-top:4pt}" +
    ".company{font-size:1.3em;font-weight:700}.branch,.notes,.printed{color:#333}.printed{font-size:0.8em}" +
    ".header-image,.footer-image{display:block;max-width:100%;max-height:30mm}" +
    "h1,h2{font-size:1.25em;margin:4pt 0}h3{font-size:1.1em;margin:6pt 0 2pt}" +
    ".row{display:flex;flex-wrap:wrap;gap:4pt 14pt;margin:3pt 0}label{display:inline-flex;gap:4pt}" +
    "table{width:100%;border-collapse:collapse;margin:4pt 0}th,td{border:0.5pt solid #999;padding:2pt 4pt;text-align:start}" +
    "th{background:#eee}tfoot td{font-weight:700}";
  return (
    `<!doctype html><html lang="${rtl ? "ar" : "en"}" dir="${rtl ? "rtl" : "ltr"}"><head><meta charset="utf-8">` +
    `<title>${escapeHtml(p.title)}</title><style>${style}</style></head>` +
    `<body><header>${head}</header><main>${p.body}</main><footer>${foot}</footer></body></html>`
  );
}
