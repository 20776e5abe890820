import type { ComponentType, ReactNode } from "react";
import { DraftScope, useDraft } from "./editorDrafts";
import type { EditorProps, Row } from "./ListScreen";

export interface NewDocumentProps {
  onCancel: () => void;
  // The document as the server stored it.
  onDone: (saved: Row) => void;
}

export interface DocumentDetailProps {
  id: number;
  onClose: () => void;
}

// The dialog of a document list: a new document opens its editor and, once
// saved, its detail; a chosen one opens its detail. Whichever is open, and
// what it holds, is found again after a visit to another tab.
export function documentDialog(NewDocument: ComponentType<NewDocumentProps>, Detail: ComponentType<DocumentDetailProps>) {
  return function DocumentDialog({ row, onDone, onCancel }: EditorProps) {
    const [id, setID] = useDraft<number | null>("id", row ? Number(row.id) : null);
    if (id === null)
      return (
        <DraftScope name="new">
          <NewDocument onCancel={onCancel} onDone={(saved) => (Number(saved.id) > 0 ? setID(Number(saved.id)) : onDone())} />
        </DraftScope>
      );
    return (
      <DraftScope name="detail">
        <Detail id={id} onClose={onDone} />
      </DraftScope>
    );
  };
}

// The edit of a draft from its detail: whether it is open (found again
// after a visit to another tab), and its editor's cancel and done; a save
// reads the document again.
export function useDraftEdit(reread: () => void) {
  const [editing, setEditing] = useDraft("editing", false);
  return {
    editing,
    open: () => setEditing(true),
    editor: {
      onCancel: () => setEditing(false),
      onDone: () => {
        setEditing(false);
        reread();
      },
    },
  };
}

// Where the edit's editor keeps what it holds.
export function EditScope({ children }: { children: ReactNode }) {
  return <DraftScope name="edit">{children}</DraftScope>;
}
