// Translation administration: the server's languages and overrides, read,
// replaced, merged or imported; every result refreshes the caches.
import { apiRequest, readBody } from "../api/request";
import { cachedLanguages, cachedOverrides, Language, Overrides, storeI18n } from "./languages";

export interface I18nPayload {
  languages: Language[];
  overrides: Overrides;
}

async function failure(res: Response, what: string): Promise<Error> {
  let text = "";
  try {
    text = (await res.clone().text()).trim();
  } catch {
    text = "";
  }
  return new Error(text || `i18n ${what} failed (${res.status})`);
}

async function stored(res: Response, what: string): Promise<I18nPayload> {
  if (!res.ok) throw await failure(res, what);
  const body = await readBody(res);
  storeI18n(body?.languages, body?.overrides);
  return { languages: cachedLanguages(), overrides: cachedOverrides() };
}

export async function loadI18n(): Promise<I18nPayload> {
  return stored(await apiRequest("/v1/i18n"), "load");
}

function send(method: "PUT" | "PATCH", p: I18nPayload): Promise<Response> {
  return apiRequest("/v1/i18n", {
    method,
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ languages: p.languages, overrides: p.overrides }),
  });
}

export async function saveI18n(p: I18nPayload): Promise<I18nPayload> {
  return stored(await send("PUT", p), "save");
}

export async function patchI18n(p: I18nPayload): Promise<I18nPayload> {
  return stored(await send("PATCH", p), "patch");
}

export async function importI18n(file: Blob, name = "messages.json"): Promise<I18nPayload> {
  const form = new FormData();
  form.append("file", file, name);
  return stored(await apiRequest("/v1/i18n/import", { method: "POST", body: form }), "import");
}
