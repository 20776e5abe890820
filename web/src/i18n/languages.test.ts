import { afterEach, describe, expect, it, vi } from "vitest";
import { saveSession } from "../api/session";
import { installFetch, json } from "../../test/fetch";
import { loadI18n, patchI18n, saveI18n, importI18n } from "./admin";
import { BUILT_IN_LANGUAGES, cachedLanguages, cachedOverrides, LANGUAGES_CACHE_KEY, MESSAGES_UPDATED_EVENT, OVERRIDES_CACHE_KEY, sortLanguages, storeI18n } from "./languages";
import { ar, en } from "./messages";
import { chooseLanguage, isRtl, t } from "./translate";

afterEach(() => vi.unstubAllGlobals());

const lang = (id: string, displayName: string, direction: "rtl" | "ltr" = "ltr") => ({ id, code: id, displayName, direction, locked: false });

describe("translation", () => {
  const lookups: { what: string; lang: string; overrides: Record<string, Record<string, string>>; key: string; text: string }[] = [
    { what: "fa shows Arabic", lang: "fa", overrides: {}, key: "login.title", text: ar["login.title"] },
    { what: "fa shows its override", lang: "fa", overrides: { fa: { "login.title": "ورود" } }, key: "login.title", text: "ورود" },
    { what: "an override of another language does not count", lang: "fa", overrides: { ur: { "login.title": "لاگ ان" } }, key: "login.title", text: ar["login.title"] },
    { what: "tr shows English", lang: "tr", overrides: {}, key: "login.title", text: en["login.title"] },
    { what: "tr shows its override", lang: "tr", overrides: { tr: { "login.title": "Giriş" } }, key: "login.title", text: "Giriş" },
    { what: "ar overrides the built-in Arabic", lang: "ar", overrides: { ar: { "menu.home": "البداية" } }, key: "menu.home", text: "البداية" },
    { what: "an empty override keeps the built-in text", lang: "en", overrides: { en: { "menu.home": "" } }, key: "menu.home", text: "Home" },
    { what: "an English key missing falls back to Arabic", lang: "en", overrides: {}, key: "setup.only.ar", text: "عربي" },
    { what: "a key found nowhere shows itself", lang: "en", overrides: {}, key: "no.such.key", text: "no.such.key" },
  ];
  it.each(lookups)("$what", ({ lang: l, overrides, key, text }) => {
    ar["setup.only.ar"] = "عربي";
    localStorage.setItem(OVERRIDES_CACHE_KEY, JSON.stringify(overrides));
    expect(t(key, l)).toBe(text);
    delete ar["setup.only.ar"];
  });

  it("sorts ar, en, then by display name, and falls back to the built-in list", () => {
    expect(sortLanguages([lang("tr", "Türkçe"), lang("en", "English"), lang("fa", "Farsi"), lang("ar", "العربية"), lang("de", "Deutsch")]).map((l) => l.id)).toEqual(["ar", "en", "de", "fa", "tr"]);
    expect(
      cachedLanguages()
        .map((l) => l.id)
        .slice(0, 2),
    ).toEqual(["ar", "en"]);
    expect(cachedLanguages()).toHaveLength(BUILT_IN_LANGUAGES.length);
    storeI18n([lang("de", "Deutsch")], {});
    expect(cachedLanguages().map((l) => l.id)).toEqual(["ar", "en", "de"]);
  });

  it("refreshes both caches from GET /v1/i18n and announces it", async () => {
    saveSession({
      token: "t",
      expiresInSeconds: 0,
      user: { id: 1, username: "a", fullName: "a", role: "", roleId: null, permission: "", permissionId: null, branch: "", branchId: null, department: "", departmentId: null, employeeId: null, fullAccess: true },
    });
    const target = new EventTarget();
    const seen = vi.fn();
    target.addEventListener(MESSAGES_UPDATED_EVENT, seen);
    vi.stubGlobal("window", target);
    const reply = { status: "ok", languages: [lang("ar", "العربية", "rtl"), lang("en", "English"), lang("ku", "Kurdî", "ltr")], overrides: { en: { "menu.home": "Start" } } };
    const calls = installFetch(() => json(200, reply));
    const got = await loadI18n();
    expect(calls[0].url).toMatch(/\/api\/v1\/i18n$/);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(LANGUAGES_CACHE_KEY)!).map((l: { id: string }) => l.id)).toEqual(["ar", "en", "ku"]);
    expect(JSON.parse(localStorage.getItem(OVERRIDES_CACHE_KEY)!)).toEqual({ en: { "menu.home": "Start" } });
    expect(got.overrides).toEqual(cachedOverrides());
    expect(t("menu.home", "en")).toBe("Start");
    // The server's direction wins over the built-in one.
    expect(isRtl("ku")).toBe(false);
  });

  const failures: { what: string; call: () => Promise<unknown>; status: number; body: string; text: string }[] = [
    { what: "a save with an empty body", call: () => saveI18n({ languages: [], overrides: {} }), status: 500, body: "", text: "i18n save failed (500)" },
    { what: "a patch with an empty body", call: () => patchI18n({ languages: [], overrides: {} }), status: 502, body: "", text: "i18n patch failed (502)" },
    { what: "an import with an empty body", call: () => importI18n(new Blob(["{}"])), status: 400, body: "", text: "i18n import failed (400)" },
    { what: "a read with an empty body", call: () => loadI18n(), status: 403, body: "", text: "i18n load failed (403)" },
    { what: "a save with a body", call: () => saveI18n({ languages: [], overrides: {} }), status: 403, body: '{"status":"error","message":"forbiddenOperation"}', text: '{"status":"error","message":"forbiddenOperation"}' },
  ];
  it.each(failures)("raises $what", async ({ call, status, body, text }) => {
    installFetch(() => new Response(body, { status }));
    await expect(call()).rejects.toThrow(text);
  });

  it("sends the two fields with PUT and PATCH and the file as field file", async () => {
    const bodies: unknown[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      bodies.push([init.method, typeof init.body === "string" ? JSON.parse(init.body) : (init.body as FormData).get("file") instanceof Blob]);
      return json(200, { status: "ok", languages: [], overrides: {} });
    });
    const p = { languages: [lang("de", "Deutsch")], overrides: { de: { "menu.home": "Start" } } };
    await saveI18n(p);
    await patchI18n(p);
    await importI18n(new Blob(["{}"]), "bundle.json");
    expect(bodies).toEqual([
      ["PUT", p],
      ["PATCH", p],
      ["POST", true],
    ]);
  });

  it("turns the page with the chosen language at once", () => {
    const doc = { documentElement: { lang: "ar", dir: "rtl" } };
    vi.stubGlobal("document", doc);
    chooseLanguage("en");
    expect(doc.documentElement).toEqual({ lang: "en", dir: "ltr" });
    chooseLanguage("fa");
    expect(doc.documentElement).toEqual({ lang: "fa", dir: "rtl" });
  });
});
