import { useEffect, useState } from "react";
import { KITCHEN_CODES } from "../../i18n/kitchenMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Failure, Row, useReply } from "../ListScreen";
import { callReply } from "../sales/salesDeliveryPages";
import { capabilityHeld } from "../../menu/access";

// The kitchen's three polling screens: the prep board (open tasks by
// center with the service-level summary), the kitchen display (tickets
// with start, ready and reject) and the service board (ready dishes to
// hand off, the staff and the notifications).
const TASKS = "/v1/pos/production/tasks";
const TICKETS = "/v1/pos/production/tickets";
const SUMMARY = "/v1/pos/production/sla-summary";
// The screens follow the kitchen without a click.
const POLL_MS = 5000;

const known = (prefix: string, word: string) => {
  const key = `${prefix}.${word}`;
  const text = t(key);
  return text === key ? word : text;
};

// A notification's label by its title ("production.ready"), else its kind.
function noteLabel(n: Row): string {
  const title = String(n.title ?? "");
  const text = title ? t(title) : title;
  return text && text !== title ? text : String(n.kind ?? "");
}

// Where an order sits, as its tasks name it: its table, else its check.
function placeOfTasks(tasks: Row[]): string {
  const first = tasks[0];
  if (!first) return "";
  const check = Number(first.checkNo) > 0 ? `${t("kitchen.check")} #${String(first.checkNo)}` : "";
  return [String(first.tableLabel ?? "").trim(), check].filter(Boolean).join(" · ");
}

// A notification told by the order it is about; a stored word such as
// "batch:7" is the server's own and is not shown.
function noteWhere(n: Row, tasks: Row[]): string {
  const order = Number(n.activeOrderId) || 0;
  const where = order > 0 ? placeOfTasks(tasks.filter((x) => Number(x.activeOrderId) === order)) : "";
  if (where) return where;
  const body = String(n.body ?? "").trim();
  return /^[a-z]+:\S*$/i.test(body) ? "" : body;
}

// A tick that moves every POLL_MS and on refresh().
function usePoll(): [number, () => void] {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), POLL_MS);
    return () => clearInterval(timer);
  }, []);
  return [tick, () => setTick((n) => n + 1)];
}

const itemsOf = (body: Row | null | undefined) => (Array.isArray(body?.items) ? (body!.items as Row[]) : []);

// Posts one action and refreshes the screen whatever the answer.
function useAction(refresh: () => void) {
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  async function run(path: string, body?: Row) {
    setBusy(true);
    setFailure(null);
    const r = await callReply(path, { method: "POST", ...(body ? { body: JSON.stringify(body) } : {}) }, KITCHEN_CODES);
    setBusy(false);
    if ("failure" in r) setFailure(r.failure);
    refresh();
  }
  return { failure, busy, run };
}

function RefreshButton({ onClick, id }: { onClick: () => void; id: string }) {
  return (
    <div className="actions">
      <button type="button" className="secondary" data-testid={id} onClick={onClick}>
        {t("kitchen.refresh")}
      </button>
    </div>
  );
}

function TaskLine({ task }: { task: Row }) {
  const overdue = task.isOverMax === true;
  return (
    <>
      <span data-testid="task-item">{String(task.itemTxt ?? "")}</span> × {String(task.qty ?? "")} <span data-testid="task-status">{known("kitchen.status", String(task.status ?? ""))}</span>{" "}
      <span>
        {String(task.elapsedMinutes ?? 0)} {t("kitchen.minutes")}
      </span>
      {overdue && (
        <strong data-testid="task-overdue" style={{ color: "var(--danger, #b00020)" }}>
          {" "}
          {t("kitchen.overdue")}
        </strong>
      )}
      {task.modifiersTxt ? <div style={{ opacity: 0.8 }}>{String(task.modifiersTxt)}</div> : null}
    </>
  );
}

export function PrepBoardPage() {
  const [tick, refresh] = usePoll();
  const tasks = useReply(`${TASKS}?openOnly=1`, tick, KITCHEN_CODES);
  const summary = useReply(SUMMARY, tick, KITCHEN_CODES);
  const byCenter = new Map<string, Row[]>();
  for (const task of itemsOf(tasks.body)) {
    const name = String(task.centerTxt ?? "") || "—";
    byCenter.set(name, [...(byCenter.get(name) ?? []), task]);
  }
  const sum = (summary.body?.summary ?? {}) as Record<string, number>;
  return (
    <section className="list-screen" data-testid="prep-board" data-loading={tasks.loading}>
      <RefreshButton onClick={refresh} id="prep-refresh" />
      <ErrorLine failure={tasks.failure ?? summary.failure} />
      <dl data-testid="prep-summary" style={{ display: "flex", gap: "1.5rem", flexWrap: "wrap" }}>
        {["openTasks", "readyTasks", "overdueTasks", "readyToday", "avgPrepMinutes"].map((k) => (
          <div key={k}>
            <dt>{t(`kitchen.sum.${k}`)}</dt>
            <dd data-testid={`prep-sum-${k}`}>{k === "avgPrepMinutes" ? Number(sum[k] ?? 0).toFixed(1) : String(sum[k] ?? 0)}</dd>
          </div>
        ))}
      </dl>
      {!tasks.loading && byCenter.size === 0 && !tasks.failure && <p data-testid="prep-empty">{t("kitchen.empty")}</p>}
      <div style={{ display: "grid", gap: "0.75rem", gridTemplateColumns: "repeat(auto-fill, minmax(16rem, 1fr))" }}>
        {[...byCenter.entries()].map(([name, list]) => (
          <div className="card" key={name} data-testid="prep-center">
            <h3>{name}</h3>
            <ul style={{ listStyle: "none", padding: 0 }}>
              {list.map((task) => (
                <li key={String(task.id)} data-testid="prep-task" data-id={String(task.id)} data-overdue={String(task.isOverMax === true)}>
                  <TaskLine task={task} />
                </li>
              ))}
            </ul>
          </div>
        ))}
      </div>
    </section>
  );
}

export function ProductionKdsPage() {
  const [tick, refresh] = usePoll();
  const { body, failure: readFailure, loading } = useReply(TICKETS, tick, KITCHEN_CODES);
  const { failure, busy, run } = useAction(refresh);
  const open = itemsOf(body).filter((k) => (k.tasks as Row[] | undefined)?.some((x) => !["Served", "Rejected", "Cancelled"].includes(String(x.status))));
  const move = (task: Row, status: string, rejectReason?: string) => run(`${TASKS}/${Number(task.id)}/status`, { status, expectedStatus: String(task.status ?? ""), ...(rejectReason ? { rejectReason } : {}) });
  function reject(task: Row) {
    const reason = window.prompt(t("kitchen.rejectReason"));
    if (reason && reason.trim()) void move(task, "Rejected", reason.trim());
  }
  return (
    <section className="list-screen" data-testid="production-kds" data-loading={loading}>
      <RefreshButton onClick={refresh} id="kds-refresh" />
      <ErrorLine failure={failure ?? readFailure} />
      {!loading && open.length === 0 && !readFailure && <p data-testid="kds-empty">{t("kitchen.noTickets")}</p>}
      <div style={{ display: "grid", gap: "0.75rem", gridTemplateColumns: "repeat(auto-fill, minmax(18rem, 1fr))" }}>
        {open.map((ticket) => (
          <div className="card" key={String(ticket.id)} data-testid="kds-ticket" data-id={String(ticket.id)} data-status={String(ticket.rollupStatus ?? "")}>
            <h3>
              {[String(ticket.centerTxt ?? ""), placeOfTasks((ticket.tasks as Row[]) ?? [])].filter(Boolean).join(" · ")}
              {Number(ticket.pickupNo) > 0 ? ` · ${t("kitchen.pickup")} #${String(ticket.pickupNo)}` : ""}
            </h3>
            <ul style={{ listStyle: "none", padding: 0 }}>
              {((ticket.tasks as Row[]) ?? []).map((task) => {
                const s = String(task.status ?? "");
                return (
                  <li key={String(task.id)} data-testid="kds-task" data-id={String(task.id)} data-status={s}>
                    <TaskLine task={task} />
                    <div className="actions">
                      {s === "Sent" && (
                        <button type="button" data-testid="kds-start" disabled={busy} onClick={() => void move(task, "Preparing")}>
                          {t("kitchen.start")}
                        </button>
                      )}
                      {(s === "Sent" || s === "Preparing") && (
                        <button type="button" data-testid="kds-ready" disabled={busy} onClick={() => void move(task, "Ready")}>
                          {t("kitchen.ready")}
                        </button>
                      )}
                      {(s === "Sent" || s === "Preparing") && task.canReject !== false && (
                        <button type="button" className="secondary" data-testid="kds-reject" disabled={busy} onClick={() => reject(task)}>
                          {t("kitchen.reject")}
                        </button>
                      )}
                    </div>
                  </li>
                );
              })}
            </ul>
            {capabilityHeld("canPrint") && (
              <div className="actions">
                <button type="button" className="secondary" data-testid="kds-reprint" disabled={busy} onClick={() => void run(`${TICKETS}/${String(ticket.id)}/reprint`)}>
                  {t("kitchen.reprint")}
                </button>
              </div>
            )}
          </div>
        ))}
      </div>
    </section>
  );
}

// The floor's notifications: those not yet read, each marked read on its
// own or all at once.
const NOTES = "/v1/pos/ops-notifications";

export function ServiceBoardPage() {
  const [tick, refresh] = usePoll();
  const tasks = useReply(`${TASKS}?openOnly=1`, tick, KITCHEN_CODES);
  const staff = useReply("/v1/pos/service-assignments?activeOnly=true", tick, KITCHEN_CODES);
  const notes = useReply(`${NOTES}?unreadOnly=true`, tick, KITCHEN_CODES);
  const { failure, busy, run } = useAction(refresh);
  const orders = new Map<number, Row[]>();
  for (const task of itemsOf(tasks.body)) {
    const s = String(task.status ?? "");
    if ((s !== "Ready" && s !== "PickedUp") || !(Number(task.activeOrderId) > 0)) continue;
    const id = Number(task.activeOrderId);
    orders.set(id, [...(orders.get(id) ?? []), task]);
  }
  return (
    <section className="list-screen" data-testid="service-board" data-loading={tasks.loading}>
      <RefreshButton onClick={refresh} id="service-refresh" />
      <ErrorLine failure={failure ?? tasks.failure} />
      {!tasks.loading && orders.size === 0 && !tasks.failure && <p data-testid="service-empty">{t("kitchen.noReady")}</p>}
      <div style={{ display: "grid", gap: "0.75rem", gridTemplateColumns: "repeat(auto-fill, minmax(16rem, 1fr))" }}>
        {[...orders.entries()].map(([order, list]) => (
          <div className="card" key={order} data-testid="service-order" data-id={String(order)}>
            <h3>
              {String(list[0].tableLabel ?? "") || `${t("kitchen.check")} ${String(list[0].checkNo ?? "")}`}
              {Number(list[0].pickupNo) > 0 ? ` · #${String(list[0].pickupNo)}` : ""}
            </h3>
            <ul style={{ listStyle: "none", padding: 0 }}>
              {list.map((task) => (
                <li key={String(task.id)} data-testid="service-task" data-status={String(task.status ?? "")}>
                  <TaskLine task={task} />
                </li>
              ))}
            </ul>
            <div className="actions">
              <button type="button" data-testid="service-handoff" disabled={busy} onClick={() => void run(`/v1/pos/production/orders/${order}/service-handoff`)}>
                {t("kitchen.handoff")}
              </button>
            </div>
          </div>
        ))}
      </div>
      <h3>{t("kitchen.assignments")}</h3>
      <ul data-testid="service-assignments">
        {itemsOf(staff.body).map((a) => (
          <li key={String(a.id)}>
            {String(a.userTxt ?? a.userId ?? "")} · {String(a.role ?? "")} · {t("kitchen.check")} {String(a.activeOrderId ?? "")}
          </li>
        ))}
      </ul>
      <h3>{t("kitchen.notifications")}</h3>
      {itemsOf(notes.body).length > 0 && (
        <div className="actions">
          <button type="button" className="secondary" data-testid="service-notifications-read-all" disabled={busy} onClick={() => void run(`${NOTES}/read-all`)}>
            {t("kitchen.readAll")}
          </button>
        </div>
      )}
      <ul data-testid="service-notifications">
        {itemsOf(notes.body).map((n) => (
          <li key={String(n.id)} data-testid="service-notification" data-kind={String(n.kind ?? "")}>
            {noteLabel(n)}
            {noteWhere(n, itemsOf(tasks.body)) ? ` — ${noteWhere(n, itemsOf(tasks.body))}` : ""}{" "}
            <button type="button" className="secondary" data-testid="service-notification-read" disabled={busy} onClick={() => void run(`${NOTES}/${Number(n.id)}/read`)}>
              {t("kitchen.read")}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
