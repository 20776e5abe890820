import { describe, expect, it } from "vitest";
import { initialListState, ListAction, listQueryString, listReducer, ListState, pageCount, readListReply } from "./listQuery";
import { bodyOf, screenMessageKey } from "./ListScreen";

const base: ListState = { search: "", sortBy: "txt", sortDir: "asc", page: 3, pageSize: 50, all: false };

describe("list query", () => {
  it.each<[string, Partial<ListState>, Record<string, string>, string]>([
    ["page and size", {}, {}, "sortBy=txt&sortDir=asc&page=3&pageSize=50"],
    ["trimmed search", { search: "  شاي " }, {}, "search=%D8%B4%D8%A7%D9%8A&sortBy=txt&sortDir=asc&page=3&pageSize=50"],
    ["blank search left out", { search: "   " }, {}, "sortBy=txt&sortDir=asc&page=3&pageSize=50"],
    ["no sort key", { sortBy: "" }, {}, "page=3&pageSize=50"],
    ["all drops the page", { all: true, sortDir: "desc" }, {}, "sortBy=txt&sortDir=desc&all=1"],
    ["extra first, blank extra left out", {}, { type: "2", parentId: "" }, "type=2&sortBy=txt&sortDir=asc&page=3&pageSize=50"],
    ["search text is encoded", { search: "a&b=c" }, {}, "search=a%26b%3Dc&sortBy=txt&sortDir=asc&page=3&pageSize=50"],
  ])("%s", (_, patch, extra, want) => {
    expect(listQueryString({ ...base, ...patch }, extra)).toBe(want);
  });
});

describe("list state", () => {
  it.each<[string, Partial<ListState>, ListAction, Partial<ListState>]>([
    ["a new search starts at page 1", {}, { type: "search", text: "x" }, { search: "x", page: 1 }],
    ["the same search keeps the page", { search: "x" }, { type: "search", text: "x" }, { search: "x", page: 3 }],
    ["the sorted column flips", {}, { type: "sort", key: "txt" }, { sortBy: "txt", sortDir: "desc", page: 1 }],
    ["a descending column flips back", { sortDir: "desc" }, { type: "sort", key: "txt" }, { sortDir: "asc", page: 1 }],
    ["another column sorts ascending", { sortDir: "desc" }, { type: "sort", key: "code" }, { sortBy: "code", sortDir: "asc", page: 1 }],
    ["a page past the last is the last", {}, { type: "page", page: 9, totalCount: 120 }, { page: 3 }],
    ["a page below 1 is 1", {}, { type: "page", page: 0, totalCount: 120 }, { page: 1 }],
    ["no rows leave one page", {}, { type: "page", page: 2, totalCount: 0 }, { page: 1 }],
    ["pages do not move while all is on", { all: true }, { type: "page", page: 1, totalCount: 500 }, { page: 3, all: true }],
    ["a new page size starts at page 1", {}, { type: "pageSize", size: 100 }, { pageSize: 100, page: 1 }],
    ["a page size of 0 is refused", {}, { type: "pageSize", size: 0 }, { pageSize: 50, page: 3 }],
    ["the page size stops at the server's bound", {}, { type: "pageSize", size: 50000 }, { pageSize: 10000 }],
    ["all when allowed", {}, { type: "all", on: true, allowed: true }, { all: true, page: 1 }],
    ["all when not allowed stays off", {}, { type: "all", on: true, allowed: false }, { all: false, page: 1 }],
  ])("%s", (_, from, action, want) => {
    expect(listReducer({ ...base, ...from }, action)).toMatchObject(want);
  });

  it("starts from the display settings' page size", () => {
    expect(initialListState({ listPageSize: 25, allowListAll: true }, "code")).toEqual({ search: "", sortBy: "code", sortDir: "asc", page: 1, pageSize: 25, all: false });
    expect(initialListState({ listPageSize: 0, allowListAll: false }).pageSize).toBe(50);
  });

  it.each([
    [0, 50, 1],
    [50, 50, 1],
    [51, 50, 2],
    [10, 0, 1],
  ])("%i rows at %i a page are %i pages", (total, size, want) => {
    expect(pageCount(total, size)).toBe(want);
  });

  it("reads the list reply, counting the items when the count is missing", () => {
    expect(readListReply({ items: [{ id: 1 }], totalCount: 7 })).toEqual({ items: [{ id: 1 }], totalCount: 7 });
    expect(readListReply({ items: [{ id: 1 }, { id: 2 }] }).totalCount).toBe(2);
    expect(readListReply(null)).toEqual({ items: [], totalCount: 0 });
  });
});

describe("list screen rules", () => {
  it.each([
    ["nameRequired", {}, "list.err.nameRequired"],
    ["hasChildren", {}, "list.err.hasChildren"],
    ["nameExists", {}, "error.nameExists"],
    ["invalidShiftTimes", { invalidShiftTimes: "workShift.invalidTimes" }, "workShift.invalidTimes"],
    ["Cannot DELETE /v1/x", {}, "toast.serverOutdated"],
    ["SQL error code = -204", {}, "toast.dataError"],
  ])("code %s", (code, own, want) => {
    expect(screenMessageKey(code, own)).toBe(want);
  });

  it("sends the form by field kind", () => {
    const fields = [
      { key: "txt" },
      { key: "fee", kind: "number" as const },
      { key: "parentId", kind: "id" as const },
      { key: "isActive", kind: "bool" as const },
      { key: "password", kind: "password" as const, optional: true },
      // A rate the server works out when it is not sent.
      { key: "rate", kind: "number" as const, optional: true },
    ].map((f) => ({ label: "", ...f }));
    expect(bodyOf(fields, { txt: " a ", fee: "", parentId: "0", isActive: true, password: "", rate: "" })).toEqual({ txt: " a ", fee: 0, parentId: null, isActive: true });
    expect(bodyOf(fields, { txt: "a", fee: "2.5", parentId: "7", isActive: false, password: "s", rate: "0" })).toEqual({ txt: "a", fee: 2.5, parentId: 7, isActive: false, password: "s", rate: 0 });
  });
});
