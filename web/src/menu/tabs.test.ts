import { describe, expect, it } from "vitest";
import { chooseTab, closeTab, HOME, initialTabs, leaveHandoff, pruneTabs, reloadTab, takeHandoff, TabState } from "./tabs";

const ids = (s: TabState) => s.tabs.map((t) => t.id);

function openAll(max: number, list: string[]): TabState {
  let s = initialTabs();
  let now = 0;
  for (const id of list) s = chooseTab(s, id, (now += 1000), max).state;
  return s;
}

describe("tabs", () => {
  const limits: { max: number; open: string[]; tabs: string[] }[] = [
    { max: 1, open: ["item-list"], tabs: ["item-list"] },
    { max: 1, open: ["item-list", "bank-list"], tabs: ["bank-list"] },
    { max: 3, open: ["item-list", "bank-list"], tabs: [HOME, "item-list", "bank-list"] },
    { max: 3, open: ["item-list", "bank-list", "jobs"], tabs: ["item-list", "bank-list", "jobs"] },
    { max: 0, open: ["a", "b", "c", "d", "e"], tabs: [HOME, "a", "b", "c", "d", "e"] },
  ];
  it.each(limits)("with maxOpenTabs $max opening $open leaves $tabs", ({ max, open, tabs }) => {
    const s = openAll(max, open);
    expect(ids(s)).toEqual(tabs);
    expect(s.active).toBe(open[open.length - 1]);
  });

  it("activates an open entry and asks to reload on a second choice within 450 ms", () => {
    let s = openAll(0, ["item-list", "bank-list"]);
    let r = chooseTab(s, "item-list", 10000, 0);
    expect(r).toMatchObject({ askReload: false, state: { active: "item-list" } });
    expect(ids(r.state)).toEqual([HOME, "item-list", "bank-list"]);
    r = chooseTab(r.state, "item-list", 10449, 0);
    expect(r.askReload).toBe(true);
    const before = r.state.tabs.find((t) => t.id === "item-list")!.instance;
    s = reloadTab(r.state, "item-list");
    expect(s.tabs.find((t) => t.id === "item-list")!.instance).not.toBe(before);
    expect(chooseTab(s, "item-list", 20000, 0).askReload).toBe(false);
    expect(chooseTab(chooseTab(s, "item-list", 20000, 0).state, "item-list", 20450, 0).askReload).toBe(false);
  });

  it("closes tabs: home stays, the active one hands over to the last, the last brings home back", () => {
    let s = openAll(0, ["a", "b", "c"]);
    expect(closeTab(s, HOME)).toBe(s);
    s = chooseTab(s, "a", 99999, 0).state;
    s = closeTab(s, "a");
    expect(ids(s)).toEqual([HOME, "b", "c"]);
    expect(s.active).toBe("c");
    s = openAll(1, ["a"]);
    s = closeTab(s, "a");
    expect(ids(s)).toEqual([HOME]);
    expect(s.active).toBe(HOME);
  });

  it("closes tabs no longer allowed and counts them", () => {
    const s = openAll(0, ["maintenance-request-list", "item-list", "maintenance-ticket-list"]);
    const r = pruneTabs(s, (id) => !id.startsWith("maintenance-"));
    expect(r.closed).toBe(2);
    expect(ids(r.state)).toEqual([HOME, "item-list"]);
    expect(r.state.active).toBe("item-list");
    expect(pruneTabs(r.state, () => true)).toEqual({ state: r.state, closed: 0 });
  });

  it("gives a hand-off record once", () => {
    leaveHandoff("qorvan.receiptVoucher.collectHandoff", { invoiceId: 5 });
    expect(sessionStorage.getItem("qorvan.receiptVoucher.collectHandoff")).toBe('{"invoiceId":5}');
    expect(takeHandoff("qorvan.receiptVoucher.collectHandoff")).toBe('{"invoiceId":5}');
    expect(takeHandoff("qorvan.receiptVoucher.collectHandoff")).toBeNull();
  });
});
