import { useEffect, useState } from "react";
import { Row } from "../ListScreen";
import { Picked } from "../recordPickers";
import { salesCall } from "./salesCatalog";

// The gate of a register already open: its session's warehouse, shift and
// profile are the ones entering it works in, whatever the gate held before.

export interface OpenSessionPick {
  warehouse: Picked | null;
  workShiftId: string;
  branchId: string;
  profile: string;
}

export function openSessionPick(s: Row): OpenSessionPick {
  const warehouseId = Number(s.warehouseId) || 0;
  return {
    warehouse: warehouseId > 0 ? { id: warehouseId, label: String(s.warehouseTxt ?? "") || `#${warehouseId}` } : null,
    workShiftId: Number(s.workShiftId) > 0 ? String(s.workShiftId) : "",
    branchId: Number(s.branchId) > 0 ? String(s.branchId) : "",
    profile: String(s.profile ?? ""),
  };
}

// The register's open session of any shift, looked up as the register is
// picked; null while there is none (or it is not known yet).
export function useOpenSessionOf(registerId: number): Row | null {
  const [open, setOpen] = useState<Row | null>(null);
  useEffect(() => {
    setOpen(null);
    if (!(registerId > 0)) return;
    let live = true;
    void salesCall(`/v1/pos/cash-sessions/open?bankAccountId=${registerId}`).then((r) => {
      if (!live || "failure" in r) return;
      const s = ((r.body.item as Row) ?? (r.body.registerOpenOther as Row)) || null;
      setOpen(s && Number(s.id) > 0 ? s : null);
    });
    return () => {
      live = false;
    };
  }, [registerId]);
  return open;
}
