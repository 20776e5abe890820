import { createElement, Fragment, ReactNode } from "react";

// Formatted text written by one user and shown to others (an exam report):
// parsed into an inert document, then rebuilt from an allow-list of
// formatting tags as React elements, so no script, event attribute, style
// or javascript: link ever reaches the page. Anything else keeps only its
// text; script-like elements lose their content too.
const TAGS = new Set([
  "b",
  "strong",
  "i",
  "em",
  "u",
  "s",
  "sub",
  "sup",
  "small",
  "mark",
  "p",
  "br",
  "hr",
  "div",
  "span",
  "blockquote",
  "pre",
  "code",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "ul",
  "ol",
  "li",
  "table",
  "thead",
  "tbody",
  "tfoot",
  "tr",
  "th",
  "td",
  "a",
]);
const VOID = new Set(["br", "hr"]);
const DROPPED = new Set(["script", "style", "template", "iframe", "object", "embed", "noscript", "svg", "math", "head", "title"]);
const SAFE_LINK = /^(https?:|mailto:)/i;

function rebuild(node: Node, key: string): ReactNode {
  if (node.nodeType === 3) return node.textContent ?? "";
  if (node.nodeType !== 1) return null;
  const el = node as Element;
  const tag = el.tagName.toLowerCase();
  if (DROPPED.has(tag)) return null;
  const children = Array.from(el.childNodes).map((c, i) => rebuild(c, `${key}.${i}`));
  if (!TAGS.has(tag)) return createElement(Fragment, { key }, ...children);
  const props: Record<string, string> = { key };
  if (tag === "a") {
    const href = (el.getAttribute("href") ?? "").trim();
    if (SAFE_LINK.test(href)) {
      props.href = href;
      props.rel = "noopener noreferrer";
      props.target = "_blank";
    }
  }
  if ((tag === "td" || tag === "th") && /^\d{1,2}$/.test(el.getAttribute("colspan") ?? "")) props.colSpan = el.getAttribute("colspan")!;
  if (VOID.has(tag)) return createElement(tag, props);
  return createElement(tag, props, ...children);
}

export function safeHtml(html: string): ReactNode {
  if (!html) return null;
  const doc = new DOMParser().parseFromString(html, "text/html");
  return Array.from(doc.body.childNodes).map((n, i) => rebuild(n, String(i)));
}

export function SafeHtml({ html, testId }: { html: string; testId?: string }) {
  return (
    <div className="safe-html" data-testid={testId}>
      {safeHtml(html)}
    </div>
  );
}
