import { FormEvent, ReactNode, useState } from "react";
import { apiRequest } from "../api/request";
import { t } from "../i18n/translate";
import { Failure, failureOf, offline, SaveActions } from "./ListScreen";
import { editorKeys, SAVE_KEY } from "../shared/focus";

// One JSON write of an editor: busy while it runs, its failure kept.
export function useWrite(codes?: Record<string, string>) {
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  async function write(path: string, method: string, body: unknown): Promise<boolean> {
    setBusy(true);
    setFailure(null);
    try {
      const res = await apiRequest(path, { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
      if (res.ok) return true;
      setFailure(await failureOf(res, codes));
    } catch {
      setFailure(offline());
    } finally {
      setBusy(false);
    }
    return false;
  }
  return { failure, busy, write };
}

// The modal form of an editor with its failure, save and cancel.
export function EditorDialog(props: { title: string; onSave: () => void; onCancel: () => void; failure: Failure | null; busy: boolean; children: ReactNode; testId?: string; saveTestId?: string }) {
  const submit = (e: FormEvent) => {
    e.preventDefault();
    props.onSave();
  };
  return (
    <div className="overlay" role="dialog" aria-modal="true" data-testid={props.testId ?? "list-editor"}>
      <form className="card dialog" onSubmit={submit} onKeyDown={editorKeys(false)}>
        <h2>{props.title}</h2>
        {props.children}
        <SaveActions failure={props.failure} busy={props.busy} onCancel={props.onCancel} testId={props.saveTestId ?? "list-save"} saveKey={SAVE_KEY} />
      </form>
    </div>
  );
}

// The record's name, the field every master has.
export function NameField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <label className="field">
      <span>{t("field.txt")}</span>
      <input name="txt" value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}
