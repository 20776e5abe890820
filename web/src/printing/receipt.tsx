import { ReactNode, useState } from "react";
import { t } from "../i18n/translate";
import { ErrorLine, Failure, failureOf, offline } from "../screens/ListScreen";
import { PRINT_CODES } from "./codes";
import { branchPrintSettings, queueReceipt } from "./output";

// The till's receipts: after a posted sale the branch's
// "pos.receipt.afterPost" says whether its cashier receipt is printed at
// once ("auto", the default), after asking ("ask") or not ("silent"); the
// last sale and an open order's check are printed again on demand.

export type AfterPost = "auto" | "ask" | "silent";

export function afterPostOf(settings: Record<string, string>): AfterPost {
  const v = String(settings["pos.receipt.afterPost"] ?? "")
    .trim()
    .toLowerCase();
  return v === "ask" || v === "silent" ? v : "auto";
}

type Outcome = { queued: number } | { failure: Failure };

async function printReceipt(invoiceId: number): Promise<Outcome> {
  const r = await queueReceipt(invoiceId);
  if (r.ok) return { queued: r.jobId };
  return { failure: r.res ? await failureOf(r.res, PRINT_CODES) : offline() };
}

function OutcomeLine({ outcome, testId }: { outcome: Outcome | null; testId: string }) {
  if (!outcome) return null;
  if ("failure" in outcome) return <ErrorLine failure={outcome.failure} />;
  return (
    <span className="message" data-testid={`${testId}-queued`} data-job={outcome.queued}>
      {t("print.queued")}
    </span>
  );
}

// The receipt of one invoice printed on demand (an open order's check).
export function ReceiptButton({ invoiceId, testId }: { invoiceId: number; testId: string }) {
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  if (!(invoiceId > 0)) return null;
  return (
    <>
      <button
        type="button"
        className="secondary"
        data-testid={testId}
        disabled={busy}
        onClick={async () => {
          setBusy(true);
          setOutcome(await printReceipt(invoiceId));
          setBusy(false);
        }}
      >
        {t("print.receipt")}
      </button>
      <OutcomeLine outcome={outcome} testId={testId} />
    </>
  );
}

// The till's receipt printing: afterSale after each posted sale, and the
// panel (the question, the reprint of the last sale, what came of it).
export function useReceiptPrint(): { afterSale: (invoiceId: number, documentNo: string) => void; panel: ReactNode } {
  const [last, setLast] = useState<{ id: number; no: string } | null>(null);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  async function print(id: number) {
    setAsking(false);
    setBusy(true);
    setOutcome(await printReceipt(id));
    setBusy(false);
  }

  function afterSale(invoiceId: number, documentNo: string) {
    if (!(invoiceId > 0)) return;
    setLast({ id: invoiceId, no: documentNo });
    setOutcome(null);
    setAsking(false);
    // Read at each sale: a setting changed since the till opened holds.
    void branchPrintSettings().then((s) => {
      const mode = afterPostOf(s);
      if (mode === "auto") void print(invoiceId);
      else if (mode === "ask") setAsking(true);
    });
  }

  const panel = last && (
    <div className="field-row" data-testid="pos-receipt" data-invoice={last.id}>
      {asking && (
        <span data-testid="pos-receipt-ask">
          {t("print.receiptAsk").replace("{no}", last.no)}{" "}
          <button type="button" data-testid="pos-receipt-yes" onClick={() => void print(last.id)}>
            {t("print.receiptYes")}
          </button>{" "}
          <button type="button" className="secondary" data-testid="pos-receipt-no" onClick={() => setAsking(false)}>
            {t("print.receiptNo")}
          </button>
        </span>
      )}
      {!asking && (
        <button type="button" className="secondary" data-testid="pos-receipt-print" disabled={busy} onClick={() => void print(last.id)}>
          {t("print.receipt")}
        </button>
      )}
      <OutcomeLine outcome={outcome} testId="pos-receipt" />
    </div>
  );
  return { afterSale, panel };
}
