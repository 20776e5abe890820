// The strip of open screens. `home` starts it and cannot be closed by the
// user; the limit of open tabs closes the oldest, `home` included.
import { emitWindowEvent, readKey, removeKey, writeKey } from "../api/storage";

export const HOME = "home";
export const RELOAD_WINDOW_MS = 450;

export interface Tab {
  id: string;
  // Changes when the screen is opened afresh.
  instance: number;
}

export interface TabState {
  tabs: Tab[];
  active: string;
  lastChoice: { id: string; at: number } | null;
  nextInstance: number;
}

export function initialTabs(): TabState {
  return { tabs: [{ id: HOME, instance: 1 }], active: HOME, lastChoice: null, nextInstance: 2 };
}

function limited(tabs: Tab[], maxOpenTabs: number): Tab[] {
  if (!(maxOpenTabs > 0)) return tabs;
  return tabs.length > maxOpenTabs ? tabs.slice(tabs.length - maxOpenTabs) : tabs;
}

export type ChooseResult = { state: TabState; askReload: boolean };

// Choosing a menu entry: opens it at the end, or activates the open one; a
// second choice of an open entry within the reload window asks to reload.
export function chooseTab(s: TabState, id: string, now: number, maxOpenTabs: number): ChooseResult {
  const open = s.tabs.some((t) => t.id === id);
  const quick = open && s.lastChoice?.id === id && now - s.lastChoice.at < RELOAD_WINDOW_MS;
  const lastChoice = { id, at: now };
  if (open) return { state: { ...s, active: id, lastChoice: quick ? null : lastChoice }, askReload: quick };
  const tabs = limited([...s.tabs, { id, instance: s.nextInstance }], maxOpenTabs);
  return { state: { ...s, tabs, active: id, lastChoice, nextInstance: s.nextInstance + 1 }, askReload: false };
}

export function reloadTab(s: TabState, id: string): TabState {
  return {
    ...s,
    tabs: s.tabs.map((t) => (t.id === id ? { ...t, instance: s.nextInstance } : t)),
    active: id,
    nextInstance: s.nextInstance + 1,
  };
}

function withoutTabs(s: TabState, gone: (t: Tab) => boolean): TabState {
  const tabs = s.tabs.filter((t) => !gone(t));
  if (tabs.length === 0) return { ...s, tabs: [{ id: HOME, instance: s.nextInstance }], active: HOME, nextInstance: s.nextInstance + 1 };
  const active = tabs.some((t) => t.id === s.active) ? s.active : tabs[tabs.length - 1].id;
  return { ...s, tabs, active };
}

// The user's close: `home` stays; closing the active tab activates the
// last one, closing the last tab brings `home` back.
export function closeTab(s: TabState, id: string): TabState {
  if (id === HOME) return s;
  return withoutTabs(s, (t) => t.id === id);
}

// After the allowed entries changed: the tabs no longer allowed close.
export function pruneTabs(s: TabState, allowed: (id: string) => boolean): { state: TabState; closed: number } {
  const closed = s.tabs.filter((t) => t.id !== HOME && !allowed(t.id)).length;
  if (closed === 0) return { state: s, closed };
  return { state: withoutTabs(s, (t) => t.id !== HOME && !allowed(t.id)), closed };
}

// Records that one screen leaves for another it opens on the user's
// behalf; the target takes its record once.
export const HANDOFF_KEYS = [
  "qorvan.salesInvoice.openFromOrder",
  "qorvan.purchaseInvoice.openFromOrder",
  "qorvan.receiptVoucher.collectHandoff",
  "qorvan.receiptVoucher.openPosted",
  "qorvan.paymentVoucher.openPosted",
  "qorvan.stockDocument.open",
  "qorvan.salesInstallments.customer",
  "qorvan.receptionInstallments.patient",
  "qorvan.receptionExamBookingId",
  "qorvan.receptionExamReadOnly",
  "qorvan.receptionExamReturnTabId",
  "qorvan.receptionPanelSyncBookingId",
  "qorvan.receptionAdmission.handoff",
  "qorvan.maintenanceTicket.openHandoff",
  "qorvan.maintenanceRequest.openHandoff",
  "qorvan.maintenanceRequest.listFilterHandoff",
  "qorvan.maintenanceReport.openHandoff",
  "qorvan.systemSettings.tabHandoff",
] as const;
export type HandoffKey = (typeof HANDOFF_KEYS)[number];

export function leaveHandoff(key: HandoffKey, record: unknown): void {
  writeKey("session", key, typeof record === "string" ? record : JSON.stringify(record));
}

export function takeHandoff(key: HandoffKey): string | null {
  const v = readKey("session", key);
  if (v !== null) removeKey("session", key);
  return v;
}

// A screen opens another entry on the user's behalf: it leaves the record
// for the target and the frame opens (or activates) the target's tab.
export const OPEN_ENTRY_EVENT = "qorvan:open-entry";

export function openEntryWith(entry: string, key: HandoffKey, record: unknown): void {
  leaveHandoff(key, record);
  emitWindowEvent(OPEN_ENTRY_EVENT, { entry });
}
