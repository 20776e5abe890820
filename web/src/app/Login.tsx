import { FormEvent, useEffect, useState } from "react";
import { signIn, connectionKey } from "../api/auth";
import { clearSession, saveSession, storeConnectionKey } from "../api/session";
import { loadSettings } from "../api/settings";
import { platform } from "../bridge/adapter";
import { evaluateGate, Phase } from "../gate/evaluate";
import { t } from "../i18n/translate";
import { Card, Field, Message } from "./ui";

export const LOGIN_WATCH_MS = 2000;
export const LOGIN_WATCH_TIMES = 12;
const GATE_CODES = new Set(["setup.firstRunNotComplete", "setup.firstRunBootstrapIncomplete"]);

async function phaseNow(): Promise<Phase> {
  try {
    return (await evaluateGate()).phase;
  } catch {
    return "login";
  }
}

export type SignInStep = { kind: "gate"; phase: Phase } | { kind: "signedIn" } | { kind: "failed"; message: string };

// The sign-in of the gate: evaluate first, sign in, evaluate again.
export async function signInThroughGate(username: string, password: string): Promise<SignInStep> {
  const before = await phaseNow();
  if (before !== "login") return { kind: "gate", phase: before };
  const r = await signIn(username, password);
  if (!r.success || !r.session) {
    if (r.error && GATE_CODES.has(r.error)) return { kind: "gate", phase: await phaseNow() };
    return { kind: "failed", message: r.message };
  }
  saveSession(r.session);
  storeConnectionKey(connectionKey(loadSettings()));
  const after = await phaseNow();
  if (after !== "login") {
    clearSession();
    return { kind: "gate", phase: after };
  }
  void platform().maximizeWindow();
  return { kind: "signedIn" };
}

export function Login({ onGate, onSignedIn }: { onGate: (p: Phase) => void; onSignedIn: () => void }) {
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let left = LOGIN_WATCH_TIMES;
    let stopped = false;
    const timer = setInterval(async () => {
      if (left-- <= 0) {
        clearInterval(timer);
        return;
      }
      const p = await phaseNow();
      if (!stopped && p !== "login") onGate(p);
    }, LOGIN_WATCH_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [onGate]);

  async function submit(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setMessage("");
    const step = await signInThroughGate(username, password);
    setBusy(false);
    if (step.kind === "gate") onGate(step.phase);
    else if (step.kind === "signedIn") onSignedIn();
    else setMessage(step.message);
  }

  return (
    <Card title={t("login.title")} testId="login">
      <form onSubmit={submit}>
        <Field name="username" label={t("login.username")} value={username} onChange={setUsername} autoComplete="username" />
        <Field name="password" type="password" label={t("login.password")} value={password} onChange={setPassword} autoComplete="current-password" />
        <Message text={message} />
        <button type="submit" disabled={busy}>
          {t("login.submit")}
        </button>
      </form>
    </Card>
  );
}
