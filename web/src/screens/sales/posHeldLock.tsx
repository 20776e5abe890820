import { useEffect, useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { t } from "../../i18n/translate";
import { ErrorLine } from "../ListScreen";
import { SalesFailure, salesFailureOf, salesOffline } from "./salesCatalog";
import { NO_SUPERVISOR, SupervisorCreds, SupervisorFields } from "./posSupervisor";

// A parked sale is opened on one till at a time: the till claims its
// invoice's lock when it opens the sale, keeps it while the sale is in the
// cart (the server lets a lock lapse after 45 minutes), and gives it back
// when the cart lets the sale go. A sale another till holds is taken over
// only with a supervisor's approval.

const INVOICES = "/v1/sales-invoices";
const RENEW_MS = 10 * 60 * 1000;

export type Claim = { claimed: true } | { heldBy: string } | { failure: SalesFailure };

async function lockCall(invoiceId: number, step: string, body: Record<string, string>): Promise<Response | null> {
  try {
    return await apiRequest(`${INVOICES}/${invoiceId}/${step}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  } catch {
    return null;
  }
}

export async function claimHeld(invoiceId: number, deviceKey: string, supervisor?: SupervisorCreds): Promise<Claim> {
  const res = supervisor ? await lockCall(invoiceId, "pos-force-claim", { deviceKey, supervisorUsername: supervisor.username, supervisorPassword: supervisor.password }) : await lockCall(invoiceId, "pos-claim", { deviceKey });
  if (!res) return { failure: salesOffline() };
  if (res.ok) return { claimed: true };
  if (res.status === 409) {
    const body = await readBody(res.clone());
    if (body?.message === "heldConflict") return { heldBy: String(body.lockUsername ?? "") };
  }
  return { failure: await salesFailureOf(res) };
}

export const heldFailure = (heldBy: string): SalesFailure => ({
  code: "heldConflict",
  text: heldBy ? t("pos.heldBy").replace("{user}", heldBy) : t("pos.heldElsewhere"),
  detail: "",
});

// The lock of the sale in the cart, renewed while it stays and released
// when it goes (sold, parked again, discarded or left).
// The release waits for the end of the render: a cart that shows the same
// sale again at once (React mounting a screen twice) keeps its lock.
const pendingRelease = new Map<number, ReturnType<typeof setTimeout>>();

export function useHeldLock(invoiceId: number, deviceKey: string) {
  useEffect(() => {
    if (!(invoiceId > 0) || !deviceKey) return;
    clearTimeout(pendingRelease.get(invoiceId));
    pendingRelease.delete(invoiceId);
    const timer = setInterval(() => void lockCall(invoiceId, "pos-renew-lock", { deviceKey }), RENEW_MS);
    return () => {
      clearInterval(timer);
      pendingRelease.set(
        invoiceId,
        setTimeout(() => {
          pendingRelease.delete(invoiceId);
          void lockCall(invoiceId, "pos-release-lock", { deviceKey });
        }, 0),
      );
    };
  }, [invoiceId, deviceKey]);
}

// A supervisor's approval to take over a sale another till holds.
export function ForceClaim({ invoiceId, deviceKey, onClaimed }: { invoiceId: number; deviceKey: string; onClaimed: () => void }) {
  const [creds, setCreds] = useState<SupervisorCreds>(NO_SUPERVISOR);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [busy, setBusy] = useState(false);
  async function take() {
    setBusy(true);
    setFailure(null);
    const c = await claimHeld(invoiceId, deviceKey, creds);
    setBusy(false);
    if ("claimed" in c) return onClaimed();
    setFailure("heldBy" in c ? heldFailure(c.heldBy) : c.failure);
  }
  return (
    <div data-testid="pos-force-claim">
      <SupervisorFields value={creds} onChange={setCreds} />
      <button type="button" data-testid="pos-force-claim-take" disabled={busy || !creds.username} onClick={() => void take()}>
        {t("pos.forceClaim")}
      </button>
      <ErrorLine failure={failure} />
    </div>
  );
}
