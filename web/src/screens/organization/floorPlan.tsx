import { CSSProperties, PointerEvent as ReactPointerEvent, useEffect, useRef, useState } from "react";
import { DINING_CODES } from "../../i18n/opsPageMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Failure, Row, useReply } from "../ListScreen";
import { callReply } from "../sales/salesDeliveryPages";

// The floor plan: the tables of a floor drawn at their layout place, each
// dragged to a new one and kept there when let go. A place is the table's
// centre in percent of the plan's width and height, 0 to 100.
export interface Place {
  x: number;
  y: number;
}

const clamp = (v: number) => Math.min(100, Math.max(0, v));
// Two places are plenty on a plan a few hundred pixels wide.
const round2 = (v: number) => Math.round(v * 100) / 100;

// The place under a pointer on a plan drawn in box; null outside it.
export function placeAt(box: { left: number; top: number; width: number; height: number }, clientX: number, clientY: number): Place | null {
  if (box.width <= 0 || box.height <= 0) return null;
  const x = ((clientX - box.left) / box.width) * 100;
  const y = ((clientY - box.top) / box.height) * 100;
  if (x < 0 || x > 100 || y < 0 || y > 100) return null;
  return { x: round2(clamp(x)), y: round2(clamp(y)) };
}

// A table's stored place, null until both coordinates are set.
export function storedPlace(row: Row): Place | null {
  const x = row.layoutX;
  const y = row.layoutY;
  if (x === null || x === undefined || y === null || y === undefined || x === "" || y === "") return null;
  const nx = Number(x);
  const ny = Number(y);
  return Number.isFinite(nx) && Number.isFinite(ny) ? { x: nx, y: ny } : null;
}

const ROUND = new Set(["دائري", "بيضاوي"]);

function tableStyle(row: Row, place: Place | null, dragging: boolean): CSSProperties {
  const base: CSSProperties = {
    boxSizing: "border-box",
    width: 80,
    height: 56,
    borderRadius: ROUND.has(String(row.shape ?? "")) ? "50%" : 6,
    border: "2px solid currentColor",
    background: dragging ? "#fde68a" : "#fff",
    cursor: "grab",
    touchAction: "none",
    userSelect: "none",
    display: "flex",
    flexDirection: "column",
    alignItems: "center",
    justifyContent: "center",
    fontSize: 12,
    padding: 2,
  };
  if (!place) return { ...base, position: "relative" };
  return { ...base, position: "absolute", left: `${place.x}%`, top: `${place.y}%`, transform: "translate(-50%, -50%)", zIndex: dragging ? 2 : 1 };
}

export function FloorPlan({ floorId }: { floorId: number | null }) {
  const query = new URLSearchParams({ all: "1", sortBy: "sortorder", sortDir: "asc" });
  if (floorId) query.set("floorId", String(floorId));
  const [tick, setTick] = useState(0);
  const { body, failure: readFailure, loading } = useReply(`/v1/dining-tables?${query.toString()}`, tick, DINING_CODES);
  const [rows, setRows] = useState<Row[]>([]);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [drag, setDrag] = useState<{ id: number; place: Place | null } | null>(null);
  const plan = useRef<HTMLDivElement>(null);
  useEffect(() => setRows(Array.isArray(body?.items) ? (body!.items as Row[]) : []), [body]);

  async function keep(id: number, place: Place) {
    setFailure(null);
    const r = await callReply(`/v1/dining-tables/${id}/layout`, { method: "PATCH", body: JSON.stringify({ layoutX: place.x, layoutY: place.y }) }, DINING_CODES);
    if ("failure" in r) {
      setFailure(r.failure);
      return setTick((n) => n + 1);
    }
    const item = r.body.item as Row | undefined;
    setRows((all) => all.map((row) => (Number(row.id) === id ? (item && Number(item.id) === id ? item : { ...row, layoutX: place.x, layoutY: place.y }) : row)));
  }

  // The drag follows the pointer over the whole window, so a table taken
  // from the tray keeps moving once it is drawn on the plan.
  function start(e: ReactPointerEvent, id: number) {
    if (e.button !== 0) return;
    e.preventDefault();
    const at = (ev: PointerEvent) => {
      const box = plan.current?.getBoundingClientRect();
      return box ? placeAt(box, ev.clientX, ev.clientY) : null;
    };
    setDrag({ id, place: null });
    const moveTo = (ev: PointerEvent) => setDrag({ id, place: at(ev) });
    const drop = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", moveTo);
      window.removeEventListener("pointerup", drop);
      window.removeEventListener("pointercancel", cancel);
      const place = at(ev);
      setDrag(null);
      if (place) {
        setRows((all) => all.map((row) => (Number(row.id) === id ? { ...row, layoutX: place.x, layoutY: place.y } : row)));
        void keep(id, place);
      }
    };
    const cancel = () => {
      window.removeEventListener("pointermove", moveTo);
      window.removeEventListener("pointerup", drop);
      window.removeEventListener("pointercancel", cancel);
      setDrag(null);
    };
    window.addEventListener("pointermove", moveTo);
    window.addEventListener("pointerup", drop);
    window.addEventListener("pointercancel", cancel);
  }

  const placeOf = (row: Row) => (drag && drag.id === Number(row.id) && drag.place ? drag.place : storedPlace(row));
  const tableOf = (row: Row) => {
    const place = placeOf(row);
    const id = Number(row.id);
    const stored = storedPlace(row);
    return (
      <div
        key={id}
        role="button"
        tabIndex={0}
        data-testid="plan-table"
        data-id={id}
        data-x={stored ? String(stored.x) : ""}
        data-y={stored ? String(stored.y) : ""}
        title={String(row.txt ?? "")}
        style={tableStyle(row, place, drag?.id === id)}
        onPointerDown={(e) => start(e, id)}
      >
        <strong>{String(row.number || row.txt || id)}</strong>
        {row.seats ? <span>{String(row.seats)}</span> : null}
      </div>
    );
  };
  const unplaced = rows.filter((r) => !placeOf(r));
  return (
    <div className="floor-plan" data-testid="floor-plan" data-loading={loading}>
      <p>{t("dining.planHint")}</p>
      <ErrorLine failure={failure ?? readFailure} />
      {/* Kept, at its height, while a table taken from it is dragged: the plan
          must not move under the pointer. */}
      {(unplaced.length > 0 || drag) && (
        <div data-testid="plan-unplaced">
          <h3>{t("dining.unplaced")}</h3>
          <div style={{ display: "flex", flexWrap: "wrap", gap: 8, minHeight: 56 }}>{unplaced.map(tableOf)}</div>
        </div>
      )}
      <div
        ref={plan}
        data-testid="plan-canvas"
        style={{
          position: "relative",
          width: "100%",
          height: 480,
          margin: "40px 0",
          border: "1px solid #94a3b8",
          backgroundImage: "linear-gradient(#e2e8f0 1px, transparent 1px), linear-gradient(90deg, #e2e8f0 1px, transparent 1px)",
          backgroundSize: "10% 10%",
          touchAction: "none",
        }}
      >
        {rows.filter((r) => placeOf(r)).map(tableOf)}
      </div>
    </div>
  );
}
