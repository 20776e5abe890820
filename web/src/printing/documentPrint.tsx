import { useRef, useState } from "react";
import { currentLanguage, t } from "../i18n/translate";
import { ErrorLine, Failure, failureOf, offline } from "../screens/ListScreen";
import { printBranding } from "./branding";
import { documentPageHtml, viewHtml } from "./documentHtml";
import { documentPrinter, printInFrame, queueDocument } from "./output";
import { PRINT_CODES } from "./codes";

// Parts of a document's dialog that are not the document: its buttons,
// its attachments, a dialog over it.
const notTheDocument = (el: Element) =>
  el.classList.contains("actions") || el.hasAttribute("data-print-skip") || el.classList.contains("overlay") || el.getAttribute("role") === "dialog" || /-documents-section$/.test(el.getAttribute("data-testid") ?? "");

// The page of the document the element stands in, as its screen shows it.
export async function documentPageOf(card: Element, title: string, paperSize: "A4" | "A5"): Promise<string> {
  const body = Array.from(card.childNodes)
    .map((n) => viewHtml(n, notTheDocument))
    .join("");
  return documentPageHtml({ title, body, branding: await printBranding(), lang: currentLanguage(), paperSize, printedAt: new Date().toLocaleString(currentLanguage() === "en" ? "en-GB" : "ar-EG") });
}

// A stored document that is printed: one posted (or past its posting:
// paid, delivered, closed), not a draft, a held sale or a cancelled one.
export const printable = (doc: Record<string, unknown> | null | undefined) => !!doc && !["", "Draft", "Held", "Cancelled", "Canceled"].includes(String(doc.status ?? "Draft"));

export type PrintOutcome = { queued: number } | { browser: true } | { failure: Failure };

// A document printed: a job for the branch's printer, or the browser's own
// print of the same page where the branch has none.
export async function printDocumentPage(title: string, html: string, paperSize: "A4" | "A5"): Promise<PrintOutcome> {
  const printerId = await documentPrinter();
  if (!printerId) {
    try {
      await printInFrame({ html });
      return { browser: true };
    } catch {
      return { failure: { text: t("printQueue.windowBlocked"), detail: "" } };
    }
  }
  const r = await queueDocument({ printerId, title, html, paperSize });
  if (r.ok) return { queued: r.jobId };
  return { failure: r.res ? await failureOf(r.res, PRINT_CODES) : offline() };
}

// The print action of a stored document's dialog: the dialog (or the part
// of it within names) as it shows the document, under the branch's header,
// to the printer.
export function PrintDocumentButton({ title, paperSize = "A4", within = ".card" }: { title: string; paperSize?: "A4" | "A5"; within?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<PrintOutcome | null>(null);
  async function print() {
    const card = ref.current?.closest(within);
    if (!card) return;
    setBusy(true);
    setOutcome(null);
    const html = await documentPageOf(card, title, paperSize);
    setOutcome(await printDocumentPage(title, html, paperSize));
    setBusy(false);
  }
  return (
    <span ref={ref} className="print-action" data-print-skip="">
      <button type="button" className="secondary" data-testid="document-print" disabled={busy} onClick={() => void print()}>
        {t("print.document")}
      </button>
      {outcome && "queued" in outcome && (
        <span className="message" data-testid="document-print-queued" data-job={outcome.queued}>
          {t("print.queued")}
        </span>
      )}
      {outcome && "failure" in outcome && <ErrorLine failure={outcome.failure} />}
    </span>
  );
}
