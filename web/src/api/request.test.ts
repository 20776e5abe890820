import { afterEach, describe, expect, it, vi } from "vitest";
import { apiBaseUrl } from "./baseUrl";
import { apiRequest, buildApiError, limiter, setRequestHooks } from "./request";
import { defaultSettings, saveSettings } from "./settings";
import { installFetch, json, networkFailure } from "../../test/fetch";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("base address", () => {
  const cases: [string, string, number, string][] = [
    ["client", "https://10.0.0.5:9000/x", 8080, "http://10.0.0.5:8080/api"],
    ["embedded", "10.0.0.9", 8181, "http://127.0.0.1:8181/api"],
    ["client", "  HTTP://Host.lan  ", 70000, "http://Host.lan:8080/api"],
    ["server", "[fe80::1]:9000/api", 8080, "http://[fe80::1]:8080/api"],
    ["server", "::1", 8080, "http://[::1]:8080/api"],
    ["client", "", 8080, "http://127.0.0.1:8080/api"],
  ];
  it.each(cases)("%s %j port %d", (type, server, port, want) => {
    expect(apiBaseUrl({ ...defaultSettings(false), connectionType: type as "client", server, apiPort: port })).toBe(want);
  });

  // In the desktop window the shell lends the port of the server it looks
  // after; a sub machine's client keeps the main machine's port.
  const shellCases: [string, string, number, unknown, string][] = [
    ["embedded", "", 8080, 9191, "http://127.0.0.1:9191/api"],
    ["server", "10.0.0.4", 8080, 9191, "http://10.0.0.4:9191/api"],
    ["client", "10.0.0.5", 8080, 9191, "http://10.0.0.5:8080/api"],
    ["embedded", "", 8181, 0, "http://127.0.0.1:8181/api"],
    ["embedded", "", 8181, "x", "http://127.0.0.1:8181/api"],
  ];
  it.each(shellCases)("in the shell: %s %j stored %d, shell %j", (type, server, port, shellPort, want) => {
    vi.stubGlobal("window", { qorvanShell: { os: "linux", apiPort: shellPort } });
    expect(apiBaseUrl({ ...defaultSettings(false), connectionType: type as "client", server, apiPort: port })).toBe(want);
  });
});

// A fetch whose answers the test releases one by one.
function gatedFetch() {
  const pending: { url: string; method: string; release: () => void }[] = [];
  const calls = installFetch(
    (c) =>
      new Promise<Response>((resolve) => {
        pending.push({ url: c.url, method: c.method, release: () => resolve(json(200, { status: "ok" })) });
      }),
  );
  return { pending, calls };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("limiter", () => {
  it("runs three of seven GETs on an embedded connection and lets the rest in as they finish", async () => {
    saveSettings({ ...defaultSettings(false), connectionType: "embedded" });
    const { pending } = gatedFetch();
    const all = Array.from({ length: 7 }, (_, i) => apiRequest(`/v1/x/${i}`));
    await tick();
    expect(pending.length).toBe(3);
    expect(limiter.stats().waiting).toBe(4);
    pending[0].release();
    await tick();
    await tick();
    expect(pending.length).toBe(4);
    for (let i = 0; i < 7; i++) {
      await tick();
      pending.forEach((p) => p.release());
    }
    await Promise.all(all);
    expect(limiter.stats()).toEqual({ running: 0, runningLong: 0, waiting: 0 });
  });

  it("keeps a second PDF request waiting while short requests pass it", async () => {
    saveSettings({ ...defaultSettings(false), connectionType: "embedded" });
    const { pending } = gatedFetch();
    const pdf = { method: "POST", body: "{}" };
    const first = apiRequest("/v1/reports/engine/pdf", pdf);
    const second = apiRequest("/api/v1/reports/engine/pdf?x=1", pdf);
    const short = apiRequest("/v1/items");
    await tick();
    expect(pending.map((p) => p.url.replace(/^.*\/api/, ""))).toEqual(["/v1/reports/engine/pdf", "/v1/items"]);
    pending[0].release();
    await first;
    await tick();
    await tick();
    expect(pending.length).toBe(3);
    pending.forEach((p) => p.release());
    await Promise.all([second, short]);
  });

  it("allows six requests and three long ones on other connections", async () => {
    saveSettings({ ...defaultSettings(false), connectionType: "client", server: "10.0.0.5" });
    const { pending } = gatedFetch();
    const reqs = [...Array.from({ length: 4 }, () => apiRequest("/v1/database/backup", { method: "POST" })), ...Array.from({ length: 4 }, (_, i) => apiRequest(`/v1/y/${i}`))];
    await tick();
    expect(pending.filter((p) => p.url.endsWith("/backup")).length).toBe(3);
    expect(pending.length).toBe(6);
    for (let i = 0; i < 5; i++) {
      pending.forEach((p) => p.release());
      await tick();
      await tick();
    }
    await Promise.all(reqs);
  });
});

describe("retries", () => {
  it("answers the 200 after two 'database is closed' replies, about a second later", async () => {
    let n = 0;
    const calls = installFetch(() => (++n <= 2 ? json(500, { status: "error", message: "Database is CLOSED" }) : json(200, { status: "ok" })));
    const started = Date.now();
    const res = await apiRequest("/v1/items");
    const took = Date.now() - started;
    expect(res.status).toBe(200);
    expect(calls.length).toBe(3);
    expect(took).toBeGreaterThanOrEqual(950);
    expect(took).toBeLessThan(1500);
  });

  const cases: { what: string; method: string; path: string; tries: number }[] = [
    { what: "a POST to a document route", method: "POST", path: "/v1/sales-invoices", tries: 1 },
    { what: "a PUT", method: "PUT", path: "/v1/items/1", tries: 1 },
    { what: "sign-in", method: "POST", path: "/v1/auth/login", tries: 4 },
    { what: "a GET", method: "GET", path: "/v1/items", tries: 4 },
  ];
  it.each(cases)("network failure of $what: $tries attempts", async ({ method, path, tries }) => {
    vi.useFakeTimers();
    const calls = installFetch(() => networkFailure());
    const out = apiRequest(path, { method }).catch((e) => e);
    await vi.runAllTimersAsync();
    expect(await out).toBeInstanceOf(TypeError);
    expect(calls.length).toBe(tries);
  });

  it("passes a plain 500 through without retrying", async () => {
    const calls = installFetch(() => json(500, { status: "error", message: "dataError" }));
    expect((await apiRequest("/v1/items")).status).toBe(500);
    expect(calls.length).toBe(1);
  });
});

describe("the end of a session", () => {
  const cases: { what: string; typed: boolean; message: string; ends: boolean }[] = [
    { what: "any 401", typed: false, message: "invalid username or password", ends: true },
    { what: "a typed name and password refused", typed: true, message: "invalid username or password", ends: false },
    { what: "the session refused while a typed pair is checked", typed: true, message: "invalid session", ends: true },
  ];
  it.each(cases)("$what: ended $ends", async ({ typed, message, ends }) => {
    const ended: string[] = [];
    setRequestHooks({ onUnauthorized: (reason) => ended.push(reason) });
    installFetch(() => json(401, { status: "error", message }));
    const res = await apiRequest("/v1/pos/supervisor/verify", { method: "POST", checksTypedCredentials: typed });
    setRequestHooks({ onUnauthorized: undefined });
    expect(res.status).toBe(401);
    expect(ended.length).toBe(ends ? 1 : 0);
  });
});

describe("headers", () => {
  it("sends the build and Accept, the token only with a session, and no platform header from the desktop", async () => {
    const calls = installFetch(() => json(200, { status: "ok" }));
    await apiRequest("/v1/a");
    sessionStorage.setItem("qorvan.auth.session", JSON.stringify({ token: "tok", expiresInSeconds: 0, user: { id: 1, username: "u" } }));
    await apiRequest("/v1/b", { headers: { Accept: "application/pdf" } });
    expect(calls[0].headers.get("Authorization")).toBeNull();
    expect(calls[0].headers.get("Accept")).toBe("application/json");
    expect(calls[0].headers.get("X-Client-Build")).toBe("2026.09.12");
    expect(calls[0].headers.get("X-Qorvan-Client-Platform")).toBeNull();
    expect(calls[1].headers.get("Authorization")).toBe("Bearer tok");
    expect(calls[1].headers.get("Accept")).toBe("application/pdf");
  });
});

describe("errors of failed responses", () => {
  const long = "x".repeat(300);
  const cases: { what: string; res: () => Response; api: string; lines: string[] }[] = [
    {
      what: "a JSON message with technical detail",
      res: () => json(500, { status: "error", message: " dataError ", technicalDetail: " isc 335544 " }),
      api: "dataError",
      lines: ["HTTP 500", "API: dataError", "التفاصيل الفنية: isc 335544", "السبب المحتمل: مشكلة في قاعدة البيانات أو في الخادم"],
    },
    {
      what: "a body of 300 characters",
      res: () => new Response(long, { status: 502 }),
      api: "x".repeat(222) + "…",
      lines: ["HTTP 502", `التفاصيل الفنية: ${long}`, "السبب المحتمل: خطأ داخلي في الخادم"],
    },
    {
      what: "an empty body",
      res: () => new Response("", { status: 404 }),
      api: "request failed (404)",
      lines: ["HTTP 404", "API: request failed (404)"],
    },
    {
      what: "an expired session",
      res: () => json(401, { status: "error", message: "session expired" }),
      api: "session expired",
      lines: ["السبب المحتمل: انتهت مدة الجلسة"],
    },
  ];
  it.each(cases)("$what", async ({ res, api, lines }) => {
    const r = res();
    Object.defineProperty(r, "url", { value: "http://127.0.0.1:8080/api/v1/x" });
    const err = await buildApiError(r);
    expect(err.apiMessage).toBe(api);
    expect(Array.from(err.apiMessage).length).toBeLessThanOrEqual(223);
    expect(err.failureDetail).toContain("URL: http://127.0.0.1:8080/api/v1/x");
    for (const l of lines) expect(err.failureDetail).toContain(l);
  });
});
