import { useEffect, useState } from "react";
import { PICKUP_CODES } from "../../i18n/pickupBoardMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Failure, Row, useReply } from "../ListScreen";
import { callReply } from "../sales/salesDeliveryPages";

// The pickup counter: the branch's open pickup orders by their numbers,
// handed to the customer (Collect) and then completed (Close).
const PATH = "/v1/pos/pickup-orders";
// The counter follows the kitchen without a click.
const POLL_MS = 10000;

// The next handoff step from the order's handoff status; none once closed.
export function nextHandoff(handoffStatus: string): "Collected" | "Closed" | null {
  if (handoffStatus === "Pending") return "Collected";
  if (handoffStatus === "Collected") return "Closed";
  return null;
}

const known = (prefix: string, word: string) => {
  const key = `${prefix}.${word}`;
  const text = t(key);
  return text === key ? word : text;
};

function Card({ item, busy, onHandoff }: { item: Row; busy: boolean; onHandoff: (target: string) => void }) {
  const view = String(item.viewStatus ?? "");
  const pay = String(item.paymentStatus ?? "");
  const counts = (item.taskCounts ?? {}) as Record<string, number>;
  const next = nextHandoff(String(item.handoffStatus ?? ""));
  return (
    <li className="card" data-testid="pickup-card" data-id={String(item.activeOrderId)} data-status={view}>
      <strong data-testid="pickup-no" style={{ fontSize: "1.6em" }}>
        {Number(item.pickupNo) > 0 ? `#${String(item.pickupNo)}` : "—"}
      </strong>
      <div data-testid="pickup-view">{known("pickup.view", view)}</div>
      {item.customer ? (
        <div>
          {t("pickup.customer")}: {String(item.customer)}
        </div>
      ) : null}
      <div>
        {t("pickup.payment")}: <span data-testid="pickup-payment">{known("pickup.pay", pay)}</span>
      </div>
      {Number(counts.total) > 0 && (
        <div>
          {t("pickup.tasks")}: {Number(counts.ready) + Number(counts.pickedUp) + Number(counts.served)}/{Number(counts.total)}
        </div>
      )}
      {next && (
        <div className="actions">
          <button type="button" data-testid={next === "Collected" ? "pickup-collect" : "pickup-close"} disabled={busy} onClick={() => onHandoff(next)}>
            {t(next === "Collected" ? "pickup.collect" : "pickup.close")}
          </button>
        </div>
      )}
    </li>
  );
}

export function PickupBoardPage() {
  const [tick, setTick] = useState(0);
  const { body, failure: readFailure, loading } = useReply(PATH, tick, PICKUP_CODES);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), POLL_MS);
    return () => clearInterval(timer);
  }, []);
  const items = Array.isArray(body?.items) ? (body!.items as Row[]) : [];

  async function handoff(item: Row, target: string) {
    setBusy(true);
    setFailure(null);
    const r = await callReply(`${PATH}/${Number(item.activeOrderId)}/handoff`, { method: "POST", body: JSON.stringify({ target, expectedStatus: String(item.handoffStatus ?? ""), source: "pickupBoard" }) }, PICKUP_CODES);
    setBusy(false);
    if ("failure" in r) setFailure(r.failure);
    // A closed order leaves the open board; every answer refreshes it.
    setTick((n) => n + 1);
  }

  return (
    <section className="list-screen" data-testid="pickup-board" data-loading={loading}>
      <div className="actions">
        <button type="button" className="secondary" data-testid="pickup-refresh" onClick={() => setTick((n) => n + 1)}>
          {t("pickup.refresh")}
        </button>
      </div>
      <ErrorLine failure={failure ?? readFailure} />
      {!loading && items.length === 0 && !readFailure && <p data-testid="pickup-empty">{t("pickup.empty")}</p>}
      <ul style={{ listStyle: "none", padding: 0, display: "grid", gap: "0.5rem", gridTemplateColumns: "repeat(auto-fill, minmax(14rem, 1fr))" }}>
        {items.map((item) => (
          <Card key={String(item.activeOrderId)} item={item} busy={busy} onHandoff={(target) => void handoff(item, target)} />
        ))}
      </ul>
    </section>
  );
}
