import { createContext, createElement, Dispatch, ReactNode, SetStateAction, useContext, useEffect, useState } from "react";

// What open editors hold, by tab and dialog: leaving a tab for another and
// coming back finds every dialog of its screen as it was left, typed lines
// included. A dialog's parts are forgotten when it closes (save, cancel,
// close) while its screen stays; a tab's when the tab is closed or opened
// afresh; all of them at sign-out.
//
// A part's key is its scope, "#" and its name; a scope is its parent's
// scope, "/" and its own name. The scope of a tab is "/" and the tab's id.
const kept = new Map<string, unknown>();
// Scopes drawn now, with the number of their live copies.
const drawn = new Map<string, number>();

const Scope = createContext("");

const within = (key: string, scope: string) => key.startsWith(`${scope}#`) || key.startsWith(`${scope}/`);

function forgetScope(scope: string) {
  for (const key of [...kept.keys()]) if (within(key, scope)) kept.delete(key);
}

// A tab closed or opened afresh: its screen starts empty.
export const forgetTabDrafts = (tab: string) => forgetScope(`/${tab}`);
export const forgetEditorDrafts = () => kept.clear();

// The parts of one dialog (or of a tab's screen, at the top). A dialog that
// goes while its parent stays was closed; when the parent goes too, the
// user left the tab and the parts wait for the way back.
export function DraftScope({ name, children }: { name: string; children: ReactNode }) {
  const parent = useContext(Scope);
  const scope = `${parent}/${name}`;
  useEffect(() => {
    drawn.set(scope, (drawn.get(scope) ?? 0) + 1);
    return () => {
      const left = (drawn.get(scope) ?? 1) - 1;
      if (left > 0) drawn.set(scope, left);
      else drawn.delete(scope);
      // Decided once the whole change is drawn: a tab left takes its parent
      // scopes along, a dialog drawn again at once (a remount) is back.
      setTimeout(() => {
        if (parent !== "" && drawn.has(parent) && !drawn.has(scope)) forgetScope(scope);
      }, 0);
    };
  }, [parent, scope]);
  return createElement(Scope.Provider, { value: scope }, children);
}

// useState whose value outlives the dialog's leaving the screen: it is read
// back when the dialog is drawn again. `replace`, when given, wins over what
// was kept (a record another screen handed over).
export function useDraft<T>(name: string, init: T | (() => T), replace?: T): [T, Dispatch<SetStateAction<T>>] {
  const key = `${useContext(Scope)}#${name}`;
  const [value, setValue] = useState<T>(() => {
    if (replace !== undefined) return replace;
    if (kept.has(key)) return kept.get(key) as T;
    return typeof init === "function" ? (init as () => T)() : init;
  });
  useEffect(() => {
    kept.set(key, value);
  }, [key, value]);
  return [value, setValue];
}
