import { ReactNode, useEffect, useState } from "react";
import { platform } from "../bridge/adapter";
import { t } from "../i18n/translate";

export function Card({ title, children, testId }: { title: string; children: ReactNode; testId?: string }) {
  return (
    <main className="card" data-testid={testId}>
      <h1>{title}</h1>
      {children}
    </main>
  );
}

export function Field(props: { label: string; value: string; onChange: (v: string) => void; type?: string; name: string; autoComplete?: string }) {
  return (
    <label className="field">
      <span>{props.label}</span>
      <input name={props.name} type={props.type ?? "text"} value={props.value} autoComplete={props.autoComplete} onChange={(e) => props.onChange(e.target.value)} />
    </label>
  );
}

export function Message({ text, kind = "error", testId = "message" }: { text: string; kind?: "error" | "info"; testId?: string }) {
  if (!text) return null;
  return (
    <p className={`message ${kind}`} role={kind === "error" ? "alert" : "status"} data-testid={testId}>
      {text}
    </p>
  );
}

// A yes/no question in a dialog of its own; yes takes the focus.
export function ConfirmDialog({ message, onYes, onNo, testId = "confirm-dialog" }: { message: string; onYes: () => void; onNo: () => void; testId?: string }) {
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid={testId}>
      <div className="card dialog">
        <h2>{t("confirm.title")}</h2>
        <p>{message}</p>
        <div className="actions">
          <button data-autofocus onClick={onYes}>
            {t("common.yes")}
          </button>
          <button className="secondary" data-dialog-close onClick={onNo}>
            {t("common.no")}
          </button>
        </div>
      </div>
    </div>
  );
}

// The yes/no dialog that the shell's close request opens.
export function QuitConfirmation() {
  const [open, setOpen] = useState(false);
  useEffect(() => platform().onCloseRequested?.(() => setOpen(true)), []);
  if (!open) return null;
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid="quit-dialog">
      <div className="card dialog">
        <h2>{t("app.quitConfirmTitle")}</h2>
        <p>{t("app.quitConfirmMessageNative")}</p>
        <div className="actions">
          <button
            onClick={() => {
              setOpen(false);
              platform().quitApp?.();
            }}
          >
            {t("common.yes")}
          </button>
          <button className="secondary" data-dialog-close onClick={() => setOpen(false)}>
            {t("common.no")}
          </button>
        </div>
      </div>
    </div>
  );
}
