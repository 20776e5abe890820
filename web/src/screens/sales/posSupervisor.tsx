import { FormEvent, useState } from "react";
import { SUPERVISOR_CODES } from "../../i18n/posCounterMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Row } from "../ListScreen";
import { apiRequest, readBody } from "../../api/request";
import { SalesFailure, salesFailureOf, salesOffline } from "./salesCatalog";
import { retold } from "./posTill";

// A supervisor's name and password typed at the till, for one call.
export interface SupervisorCreds {
  username: string;
  password: string;
}
export const NO_SUPERVISOR: SupervisorCreds = { username: "", password: "" };

export function SupervisorFields({ value, onChange }: { value: SupervisorCreds; onChange: (v: SupervisorCreds) => void }) {
  return (
    <fieldset className="field-row" data-testid="pos-supervisor">
      <legend>{t("pos.supervisorHint")}</legend>
      <label className="field">
        <span>{t("pos.supervisorUsername")}</span>
        <input name="supervisorUsername" autoComplete="off" value={value.username} onChange={(e) => onChange({ ...value, username: e.target.value })} />
      </label>
      <label className="field">
        <span>{t("pos.supervisorPassword")}</span>
        <input name="supervisorPassword" type="password" autoComplete="new-password" value={value.password} onChange={(e) => onChange({ ...value, password: e.target.value })} />
      </label>
    </fieldset>
  );
}

// Who approved, as the server named them.
export interface SupervisorGrant {
  userId: number;
  username: string;
  fullName: string;
  role: string;
  reason: string;
}

const grantOf = (g: Row): SupervisorGrant => ({
  userId: Number(g.userId) || 0,
  username: String(g.username ?? ""),
  fullName: String(g.fullName ?? ""),
  role: String(g.role ?? ""),
  reason: String(g.reason ?? ""),
});

// A wrong pair answers 401, which here refuses the pair, not the session.
async function verifySupervisor(body: Record<string, string>): Promise<{ grant: SupervisorGrant } | { failure: SalesFailure }> {
  try {
    const res = await apiRequest("/v1/pos/supervisor/verify", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body), checksTypedCredentials: true });
    if (!res.ok) return { failure: retold(await salesFailureOf(res), SUPERVISOR_CODES) };
    return { grant: grantOf(((await readBody(res))?.grant as Row) ?? {}) };
  } catch {
    return { failure: salesOffline() };
  }
}

// A supervisor confirms an action at the till: the server checks the name
// and password and says whether they are a supervisor's. The password is
// sent once and dropped whatever the answer; the grant names who approved.
export function SupervisorPrompt({ reason, onGrant }: { reason: string; onGrant: (g: SupervisorGrant) => void }) {
  const [creds, setCreds] = useState<SupervisorCreds>(NO_SUPERVISOR);
  const [why, setWhy] = useState(reason);
  const [failure, setFailure] = useState<SalesFailure | null>(null);
  const [busy, setBusy] = useState(false);

  async function verify(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setFailure(null);
    const body = { username: creds.username, password: creds.password, reason: why };
    setCreds((c) => ({ ...c, password: "" }));
    const r = await verifySupervisor(body);
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setCreds(NO_SUPERVISOR);
    onGrant(r.grant);
  }

  return (
    <form className="card" data-testid="pos-supervisor-prompt" onSubmit={verify}>
      <h4>{t("posSup.title")}</h4>
      <SupervisorFields value={creds} onChange={setCreds} />
      <label className="field">
        <span>{t("posSup.reason")}</span>
        <input name="supervisorReason" value={why} onChange={(e) => setWhy(e.target.value)} />
      </label>
      <ErrorLine failure={failure} />
      <div className="actions">
        <button type="submit" data-testid="pos-supervisor-verify" disabled={busy}>
          {t("posSup.verify")}
        </button>
      </div>
    </form>
  );
}

export function GrantLine({ grant }: { grant: SupervisorGrant }) {
  return (
    <p className="message" data-testid="pos-supervisor-grant" data-user={grant.username}>
      {t("posSup.granted")
        .replace("{name}", grant.fullName || grant.username)
        .replace("{role}", grant.role)}
    </p>
  );
}
