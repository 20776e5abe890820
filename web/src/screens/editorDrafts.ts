// What an open field editor holds, by screen: leaving its tab for another
// and coming back finds it as it was. Forgotten on save, cancel and sign-out.
export interface EditorDraft<R, F> {
  row: R | null;
  form: F;
}

const drafts = new Map<string, EditorDraft<unknown, unknown>>();

export const readEditorDraft = <R, F>(screen: string) => drafts.get(screen) as EditorDraft<R, F> | undefined;
export const keepEditorDraft = <R, F>(screen: string, draft: EditorDraft<R, F>) => void drafts.set(screen, draft);
export const dropEditorDraft = (screen: string) => void drafts.delete(screen);
export const forgetEditorDrafts = () => drafts.clear();
