import { useEffect, useState } from "react";
import { importI18n, loadI18n, saveI18n } from "../i18n/admin";
import { Language, Overrides, sortLanguages } from "../i18n/languages";
import { serverMessageText } from "../i18n/serverMessages";
import { t } from "../i18n/translate";
import { Message } from "./ui";

// A failure's text: a JSON reply by its code, any other text as it came.
function failureText(err: unknown): string {
  const text = err instanceof Error ? err.message : String(err);
  try {
    const j = JSON.parse(text);
    if (j && typeof j.message === "string") return serverMessageText(j.message);
  } catch {
    // not JSON
  }
  return text;
}

// The translations screen: the server's languages and the texts that
// replace the built-in ones, per language.
export function TranslationsScreen() {
  const [languages, setLanguages] = useState<Language[]>([]);
  const [overrides, setOverrides] = useState<Overrides>({});
  const [lang, setLang] = useState("ar");
  const [error, setError] = useState("");
  const [info, setInfo] = useState("");
  const [busy, setBusy] = useState(false);
  const [newLang, setNewLang] = useState({ code: "", displayName: "", direction: "ltr" as "ltr" | "rtl" });
  const [newRow, setNewRow] = useState({ key: "", text: "" });

  const take = (p: { languages: Language[]; overrides: Overrides }) => {
    setLanguages(p.languages);
    setOverrides(p.overrides);
  };
  const run = async (work: () => Promise<{ languages: Language[]; overrides: Overrides }>, done?: string) => {
    setBusy(true);
    setError("");
    setInfo("");
    try {
      take(await work());
      if (done) setInfo(done);
    } catch (e) {
      setError(failureText(e));
    } finally {
      setBusy(false);
    }
  };
  useEffect(() => {
    void run(loadI18n);
  }, []);

  const rows = Object.entries(overrides[lang] ?? {}).sort(([a], [b]) => a.localeCompare(b));
  const setText = (key: string, text: string | null) => {
    const texts = { ...(overrides[lang] ?? {}) };
    if (text === null) delete texts[key];
    else texts[key] = text;
    setOverrides({ ...overrides, [lang]: texts });
  };

  return (
    <section className="translations" data-testid="translations-screen">
      <Message text={error} testId="translations-error" />
      <Message text={info} kind="info" testId="translations-info" />
      <h2>{t("translations.languages")}</h2>
      <table className="grid">
        <thead>
          <tr>
            <th>{t("translations.code")}</th>
            <th>{t("translations.displayName")}</th>
            <th>{t("translations.direction")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {languages.map((l) => (
            <tr key={l.id} data-testid={`language-${l.id}`}>
              <td>{l.code}</td>
              <td>{l.displayName}</td>
              <td>{t(l.direction === "rtl" ? "translations.rtl" : "translations.ltr")}</td>
              <td>
                {!l.locked && (
                  <button className="secondary" onClick={() => setLanguages(languages.filter((x) => x.id !== l.id))}>
                    {t("translations.removeLanguage")}
                  </button>
                )}
              </td>
            </tr>
          ))}
          <tr>
            <td>
              <input name="newLanguageCode" aria-label={t("translations.code")} value={newLang.code} onChange={(e) => setNewLang({ ...newLang, code: e.target.value })} />
            </td>
            <td>
              <input name="newLanguageName" aria-label={t("translations.displayName")} value={newLang.displayName} onChange={(e) => setNewLang({ ...newLang, displayName: e.target.value })} />
            </td>
            <td>
              <select name="newLanguageDirection" aria-label={t("translations.direction")} value={newLang.direction} onChange={(e) => setNewLang({ ...newLang, direction: e.target.value as "ltr" | "rtl" })}>
                <option value="rtl">{t("translations.rtl")}</option>
                <option value="ltr">{t("translations.ltr")}</option>
              </select>
            </td>
            <td>
              <button
                className="secondary"
                disabled={!newLang.code.trim() || languages.some((l) => l.id === newLang.code.trim())}
                onClick={() => {
                  const code = newLang.code.trim();
                  const name = newLang.displayName.trim() || code;
                  setLanguages(sortLanguages([...languages, { id: code, code, displayName: name, direction: newLang.direction, locked: false }]));
                  setNewLang({ code: "", displayName: "", direction: "ltr" });
                }}
              >
                {t("translations.addLanguage")}
              </button>
            </td>
          </tr>
        </tbody>
      </table>

      <h2>{t("translations.overrides")}</h2>
      <label className="field">
        <span>{t("translations.language")}</span>
        <select name="overrideLanguage" value={lang} onChange={(e) => setLang(e.target.value)}>
          {languages.map((l) => (
            <option key={l.id} value={l.id}>
              {l.displayName}
            </option>
          ))}
        </select>
      </label>
      <table className="grid" data-testid="override-rows">
        <thead>
          <tr>
            <th>{t("translations.key")}</th>
            <th>{t("translations.text")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map(([key, text]) => (
            <tr key={key} data-testid={`override-${key}`}>
              <td dir="ltr">{key}</td>
              <td>
                <input aria-label={`${t("translations.text")} ${key}`} value={text} onChange={(e) => setText(key, e.target.value)} />
              </td>
              <td>
                <button className="secondary" onClick={() => setText(key, null)}>
                  {t("translations.removeLanguage")}
                </button>
              </td>
            </tr>
          ))}
          <tr>
            <td>
              <input name="overrideKey" aria-label={t("translations.key")} dir="ltr" value={newRow.key} onChange={(e) => setNewRow({ ...newRow, key: e.target.value })} />
            </td>
            <td>
              <input name="overrideText" aria-label={t("translations.text")} value={newRow.text} onChange={(e) => setNewRow({ ...newRow, text: e.target.value })} />
            </td>
            <td>
              <button
                className="secondary"
                disabled={!newRow.key.trim()}
                onClick={() => {
                  setText(newRow.key.trim(), newRow.text);
                  setNewRow({ key: "", text: "" });
                }}
              >
                {t("translations.addRow")}
              </button>
            </td>
          </tr>
        </tbody>
      </table>
      <div className="actions">
        <button data-testid="translations-save" disabled={busy} onClick={() => void run(() => saveI18n({ languages, overrides }), t("translations.saved"))}>
          {t("translations.save")}
        </button>
        <button className="secondary" disabled={busy} onClick={() => void run(loadI18n)}>
          {t("translations.reload")}
        </button>
        <label className="file-button">
          <span>{t("translations.import")}</span>
          <input
            type="file"
            name="importFile"
            accept=".json,application/json"
            onChange={(e) => {
              const f = e.target.files?.[0];
              if (f) void run(() => importI18n(f, f.name), t("translations.saved"));
              e.target.value = "";
            }}
          />
        </label>
      </div>
    </section>
  );
}
