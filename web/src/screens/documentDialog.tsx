import type { ComponentType, ReactNode } from "react";
import { DraftScope, useDraft } from "./editorDrafts";
import { Column, EditorProps, listPage, Row } from "./ListScreen";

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

// The list of a document kind: a row opens the document's dialog, the
// newest come first, and only what canDelete lets (a draft) is deleted.
export interface DocumentList {
  testId: string;
  path: string;
  columns: Column[];
  codes: Record<string, string>;
  New: ComponentType<NewDocumentProps>;
  Detail: ComponentType<DocumentDetailProps>;
  canDelete: (row: Row) => boolean;
  // False where the list keeps the server's own order.
  newestFirst?: boolean;
}

export function documentListPage({ testId, path, columns, codes, New, Detail, canDelete, newestFirst = true }: DocumentList) {
  const order = newestFirst ? { defaultSort: "id", defaultSortDir: "desc" as const } : {};
  return listPage({ testId, path, ...order, columns, fields: [], codes, editor: documentDialog(New, Detail), canDelete });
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
