// The state of a list screen and the server's list query built from it.

export type SortDir = "asc" | "desc";

export interface ListState {
  search: string;
  sortBy: string;
  sortDir: SortDir;
  page: number;
  pageSize: number;
  all: boolean;
}

export interface ListDefaults {
  listPageSize: number;
  allowListAll: boolean;
}

export function initialListState(display: ListDefaults, sortBy = ""): ListState {
  const size = Math.trunc(display.listPageSize);
  return { search: "", sortBy, sortDir: "asc", page: 1, pageSize: size > 0 ? size : 50, all: false };
}

export type ListAction = { type: "search"; text: string } | { type: "sort"; key: string } | { type: "page"; page: number; totalCount: number } | { type: "pageSize"; size: number } | { type: "all"; on: boolean; allowed: boolean };

export function pageCount(totalCount: number, pageSize: number): number {
  if (!(pageSize > 0) || !(totalCount > 0)) return 1;
  return Math.max(1, Math.ceil(totalCount / pageSize));
}

// A new search, sort, page size or "all" starts again from the first page;
// the page itself stays within the pages the last reply counted.
export function listReducer(s: ListState, a: ListAction): ListState {
  switch (a.type) {
    case "search":
      return s.search === a.text ? s : { ...s, search: a.text, page: 1 };
    case "sort":
      if (!a.key) return s;
      return { ...s, sortBy: a.key, sortDir: s.sortBy === a.key && s.sortDir === "asc" ? "desc" : "asc", page: 1 };
    case "page": {
      if (s.all) return s;
      const n = Math.trunc(a.page);
      const page = Math.min(Math.max(1, Number.isFinite(n) ? n : 1), pageCount(a.totalCount, s.pageSize));
      return page === s.page ? s : { ...s, page };
    }
    case "pageSize": {
      const n = Math.trunc(a.size);
      return n > 0 ? { ...s, pageSize: Math.min(n, 10000), page: 1 } : s;
    }
    case "all":
      return { ...s, all: a.on && a.allowed, page: 1 };
  }
}

// The query text of a list route: search, sortBy and sortDir when set, then
// either all=1 or the page and its size; extra parameters (a type, a parent)
// come first.
export function listQueryString(s: ListState, extra: Record<string, string> = {}): string {
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(extra)) if (v !== "") p.set(k, v);
  const search = s.search.trim();
  if (search) p.set("search", search);
  if (s.sortBy) {
    p.set("sortBy", s.sortBy);
    p.set("sortDir", s.sortDir);
  }
  if (s.all) p.set("all", "1");
  else {
    p.set("page", String(s.page));
    p.set("pageSize", String(s.pageSize));
  }
  return p.toString();
}

export interface ListPage<T> {
  items: T[];
  totalCount: number;
}

// The list reply: items and totalCount; a reply without a count counts its items.
export function readListReply<T = Record<string, unknown>>(body: Record<string, unknown> | null): ListPage<T> {
  const items = Array.isArray(body?.items) ? (body!.items as T[]) : [];
  const n = Number(body?.totalCount);
  return { items, totalCount: Number.isFinite(n) && n >= 0 ? n : items.length };
}
