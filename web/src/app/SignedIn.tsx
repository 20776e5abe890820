import { FormEvent, useEffect, useState } from "react";
import { connectionKey, refreshProfile, setUnauthorizedHandler, signIn, signOut } from "../api/auth";
import { startIdleWatch } from "../api/idle";
import {
  clearConnectionKey,
  clearSession,
  readSession,
  saveSession,
  SCREEN_LOCK_KEY,
  storedConnectionKey,
  storeConnectionKey,
} from "../api/session";
import { loadSettings, SETTINGS_CHANGED_EVENT } from "../api/settings";
import { readKey, removeKey, writeKey } from "../api/storage";
import { loadDisplaySettings } from "../i18n/systemSettings";
import { t } from "../i18n/translate";
import { Card, Field, Message } from "./ui";

function LockCard({ username, onUnlocked }: { username: string; onUnlocked: () => void }) {
  const [password, setPassword] = useState("");
  const [message, setMessage] = useState("");
  useEffect(() => {
    const swallow = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener("keydown", swallow, true);
    return () => window.removeEventListener("keydown", swallow, true);
  }, []);
  async function unlock(e: FormEvent) {
    e.preventDefault();
    const r = await signIn(username, password);
    const same = r.session && r.session.user.username.trim().toLowerCase() === username.trim().toLowerCase();
    if (r.success && r.session && same) {
      saveSession(r.session);
      removeKey("session", SCREEN_LOCK_KEY);
      onUnlocked();
      return;
    }
    setMessage(r.success ? t("auth.failed") : r.message || t("auth.failed"));
    setPassword("");
  }
  return (
    <div className="overlay" data-testid="lock-card">
      <Card title={t("session.lockedTitle")}>
        <p data-testid="locked-user">{username}</p>
        <form onSubmit={unlock}>
          <Field name="password" type="password" label={t("login.password")} value={password} onChange={setPassword} />
          <Message text={message} />
          <button type="submit">{t("session.unlock")}</button>
        </form>
      </Card>
    </div>
  );
}

// The page after sign-in until the frame exists: who is signed in, the
// lock and sign-out, with the idle watch, the unauthorized handler and the
// connection guard.
export function SignedIn({ onSignedOut }: { onSignedOut: (message?: string) => void }) {
  const [session, setSession] = useState(readSession());
  const [locked, setLocked] = useState(readKey("session", SCREEN_LOCK_KEY) === "1");

  useEffect(() => {
    const leave = (message?: string) => {
      clearConnectionKey();
      clearSession();
      onSignedOut(message);
    };
    setUnauthorizedHandler(() => leave());
    void refreshProfile().then((user) => {
      if (!user) void signOut().then(() => onSignedOut());
      else setSession(readSession());
    });
    let warned = false;
    const guard = () => {
      const now = connectionKey(loadSettings());
      const stored = storedConnectionKey();
      if (stored === null) {
        storeConnectionKey(now);
        return;
      }
      if (stored !== now && !warned) {
        warned = true;
        void signOut().then(() => onSignedOut(t("session.connectionChangedRelogin")));
      }
    };
    guard();
    window.addEventListener(SETTINGS_CHANGED_EVENT, guard);
    const stopIdle = startIdleWatch(loadDisplaySettings().sessionIdleMinutes, () => void signOut().then(() => onSignedOut()));
    return () => {
      setUnauthorizedHandler(null);
      window.removeEventListener(SETTINGS_CHANGED_EVENT, guard);
      stopIdle();
    };
  }, [onSignedOut]);

  if (!session) return null;
  const name = session.user.username;
  return (
    <Card title="Qorvan ERP" testId="signed-in">
      <p>
        {t("session.signedInAs")}: <strong data-testid="signed-in-user">{name}</strong>
      </p>
      <div className="actions">
        <button
          className="secondary"
          onClick={() => {
            writeKey("session", SCREEN_LOCK_KEY, "1");
            setLocked(true);
          }}
        >
          {t("session.lock")}
        </button>
        <button onClick={() => void signOut().then(() => onSignedOut())}>{t("session.signOut")}</button>
      </div>
      {locked && (
        <LockCard
          username={name}
          onUnlocked={() => {
            setLocked(false);
            setSession(readSession());
          }}
        />
      )}
    </Card>
  );
}
