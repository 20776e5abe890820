import { useEffect, useState } from "react";
import { BOARD_CODES } from "../../i18n/opsPageMessages";
import { capabilityHeld } from "../../menu/access";
import { t } from "../../i18n/translate";
import { ErrorLine, Failure, Row, useReply } from "../ListScreen";
import { callReply } from "../sales/salesDeliveryPages";

// The counter's board of delivery sales: one column per queue word, each
// card moved on by the moves the queue allows from where it stands.
const PATH = "/v1/pos/delivery-queue";
export const BOARD_COLUMNS = ["Packing", "Dispatch", "OutForDelivery", "Delivered"];
// A board on the counter's screen follows the kitchen without a click.
const POLL_MS = 15000;

// The words a card may be moved to from each word it shows; a failed
// delivery is sent out again.
export const BOARD_MOVES: Record<string, string[]> = {
  Packing: ["Dispatch"],
  Dispatch: ["OutForDelivery"],
  OutForDelivery: ["Delivered"],
  Failed: ["Dispatch", "OutForDelivery"],
};

// The items under each column; words the board has no column for (a
// failed delivery) go to the last one, "other".
export function boardColumns(items: Row[]): Record<string, Row[]> {
  const out: Record<string, Row[]> = Object.fromEntries([...BOARD_COLUMNS, "other"].map((c) => [c, [] as Row[]]));
  for (const item of items) {
    const word = String(item.status ?? "");
    out[BOARD_COLUMNS.includes(word) ? word : "other"].push(item);
  }
  return out;
}

const wordText = (w: string) => (BOARD_COLUMNS.includes(w) ? t(`board.status.${w}`) : w);

function Card({ item, busy, onMove }: { item: Row; busy: boolean; onMove: (to: string) => void }) {
  const word = String(item.status ?? "");
  const facts: [string, unknown][] = [
    ["board.invoice", item.salesInvoiceId],
    ["board.recipient", item.recipientName],
    ["board.table", item.tableLabel],
    ["board.driver", item.driverTxt],
  ];
  return (
    <li className="card" data-testid="board-card" data-id={String(item.id)} data-status={word}>
      <strong>#{String(item.id)}</strong>
      {facts
        .filter(([, v]) => v !== null && v !== undefined && v !== "")
        .map(([label, v]) => (
          <div key={label}>
            {t(label)}: <span data-testid={`board-${label.slice(6)}`}>{String(v)}</span>
          </div>
        ))}
      {!BOARD_COLUMNS.includes(word) && <div data-testid="board-word">{word}</div>}
      {capabilityHeld("canDeliveryTransition") && (
        <div className="actions">
          {(BOARD_MOVES[word] ?? []).map((to) => (
            <button type="button" key={to} data-testid={`board-move-${to}`} disabled={busy} onClick={() => onMove(to)}>
              {t("board.move")} {wordText(to)}
            </button>
          ))}
        </div>
      )}
    </li>
  );
}

export function DeliveryBoardPage() {
  const [tick, setTick] = useState(0);
  const { body, failure: readFailure, loading } = useReply(PATH, tick, BOARD_CODES);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const [moved, setMoved] = useState<Record<number, Row>>({});
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), POLL_MS);
    return () => clearInterval(timer);
  }, []);
  // A fresh list replaces the items moved since the last one.
  useEffect(() => setMoved({}), [body]);
  const items = (Array.isArray(body?.items) ? (body!.items as Row[]) : []).map((r) => moved[Number(r.id)] ?? r);
  const columns = boardColumns(items);

  async function move(item: Row, to: string) {
    setBusy(true);
    setFailure(null);
    const r = await callReply(`${PATH}/${Number(item.id)}/status`, { method: "POST", body: JSON.stringify({ status: to }) }, BOARD_CODES);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    const next = r.body.item as Row | undefined;
    if (next) setMoved((m) => ({ ...m, [Number(item.id)]: next }));
  }

  return (
    <section className="list-screen" data-testid="delivery-board" data-loading={loading}>
      <div className="actions">
        <button type="button" className="secondary" data-testid="board-refresh" onClick={() => setTick((n) => n + 1)}>
          {t("board.refresh")}
        </button>
      </div>
      <ErrorLine failure={failure ?? readFailure} />
      {!loading && items.length === 0 && !readFailure && <p data-testid="board-empty">{t("board.empty")}</p>}
      <div className="board-columns" style={{ display: "flex", gap: "1rem", alignItems: "flex-start" }}>
        {[...BOARD_COLUMNS, "other"]
          .filter((c) => c !== "other" || columns.other.length > 0)
          .map((c) => (
            <div key={c} className="board-column" data-testid={`board-column-${c}`} style={{ flex: 1, minWidth: 0 }}>
              <h3>
                {c === "other" ? t("board.status.other") : wordText(c)} <span data-testid="board-count">({columns[c].length})</span>
              </h3>
              <ul style={{ listStyle: "none", padding: 0, display: "grid", gap: "0.5rem" }}>
                {columns[c].map((item) => (
                  <Card key={String(item.id)} item={item} busy={busy} onMove={(to) => void move(item, to)} />
                ))}
              </ul>
            </div>
          ))}
      </div>
    </section>
  );
}
