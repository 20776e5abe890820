import { useEffect, useMemo, useState } from "react";
import { apiRequest, readBody } from "../api/request";
import { t } from "../i18n/translate";
import { EditorDialog, NameField, useWrite } from "./editorDialog";
import { EditorProps, ListScreen, ListScreenConfig, Row, listPage } from "./ListScreen";
import { readListReply } from "./listQuery";

// Menu entries of the typed trees and the routes that serve them.
export const TREE_SLUG_OF: Record<string, string> = {
  "vendor-groups": "a-group-vendors",
  "customer-groups": "a-group-customers",
  "employee-groups": "a-group-employees",
  "patient-groups": "a-group-patients",
  addresses: "addresses",
  "department-types": "department-types",
};

export interface TreeNode {
  id: number;
  txt: string;
  parentId: number | null;
}

// Every live node of a tree, for the parent choices; a tree too large for
// "all" offers none and the list's own error says why.
export async function loadTreeNodes(path: string): Promise<TreeNode[]> {
  const res = await apiRequest(`${path}?all=1&sortBy=txt&sortDir=asc`);
  if (!res.ok) return [];
  return readListReply<Row>(await readBody(res)).items.map((r) => ({
    id: Number(r.id),
    txt: String(r.txt ?? ""),
    parentId: Number(r.parentId) > 0 ? Number(r.parentId) : null,
  }));
}

// The nodes, loaded again whenever tick changes.
function useTreeNodes(path: string, tick: number): TreeNode[] {
  const [nodes, setNodes] = useState<TreeNode[]>([]);
  useEffect(() => {
    let live = true;
    loadTreeNodes(path)
      .then((n) => live && setNodes(n))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [path, tick]);
  return nodes;
}

// Each node's names from the top down, joined as the server joins them;
// a broken chain (a cycle, a missing parent) stops the walk.
export function nodePaths(nodes: TreeNode[]): Map<number, string> {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const out = new Map<number, string>();
  for (const n of nodes) {
    const names: string[] = [];
    const seen = new Set<number>();
    for (let at: TreeNode | undefined = n; at && !seen.has(at.id) && seen.size < 64; at = at.parentId ? byId.get(at.parentId) : undefined) {
      seen.add(at.id);
      if (at.txt.trim()) names.unshift(at.txt.trim());
    }
    out.set(n.id, names.join(" - "));
  }
  return out;
}

// The nodes a node may move under: not itself nor any node below it.
export function parentChoices(nodes: TreeNode[], ownId: number | null): TreeNode[] {
  if (!ownId) return nodes;
  const below = new Set<number>([ownId]);
  for (let grew = true; grew;) {
    grew = false;
    for (const n of nodes) {
      if (n.parentId && below.has(n.parentId) && !below.has(n.id)) {
        below.add(n.id);
        grew = true;
      }
    }
  }
  return nodes.filter((n) => !below.has(n.id));
}

function treeEditor(path: string, defaultParent: () => number | null, onSaved: () => void) {
  return function TreeEditor({ row, onDone, onCancel }: EditorProps) {
    const ownId = row ? Number(row.id) : null;
    const [txt, setTxt] = useState(row ? String(row.txt ?? "") : "");
    const [parent, setParent] = useState(() => {
      const p = row ? Number(row.parentId) : defaultParent();
      return p && p > 0 ? String(p) : "";
    });
    const nodes = useTreeNodes(path, 0);
    const { failure, busy, write } = useWrite();
    const paths = useMemo(() => nodePaths(nodes), [nodes]);
    const choices = useMemo(() => parentChoices(nodes, ownId), [nodes, ownId]);
    async function save() {
      const body = { txt, parentId: parent ? Number(parent) : null };
      if (!(await write(row ? `${path}/${ownId}` : path, row ? "PUT" : "POST", body))) return;
      onSaved();
      onDone();
    }
    return (
      <EditorDialog title={row ? t("list.edit") : t("list.new")} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy}>
        <NameField value={txt} onChange={setTxt} />
        <label className="field">
          <span>{t("field.parent")}</span>
          <select name="parentId" value={parent} onChange={(e) => setParent(e.target.value)}>
            <option value="">{t("tree.noParent")}</option>
            {/* The current parent stays choosable while the list loads. */}
            {parent && !choices.some((n) => String(n.id) === parent) && <option value={parent}>{String(row?.parentTxt ?? parent)}</option>}
            {choices.map((n) => (
              <option key={n.id} value={String(n.id)}>
                {paths.get(n.id) || n.txt}
              </option>
            ))}
          </select>
        </label>
      </EditorDialog>
    );
  };
}

// "" lists every node, "root" the top-level ones, an id that node's children.
function treeConfig(entry: string, filter: string, defaultParent: () => number | null, onSaved: () => void): ListScreenConfig {
  const path = `/v1/${TREE_SLUG_OF[entry] ?? entry}`;
  return {
    testId: "tree-master",
    path,
    defaultSort: "txt",
    query: filter ? { parentId: filter } : {},
    columns: [
      { key: "id", label: "field.id" },
      { key: "txt", label: "field.txt", sort: "txt" },
      { key: "parentTxt", label: "field.parent", sort: "parent" },
      { key: "hasChildren", label: "tree.hasChildren", show: (r) => (r.hasChildren === true ? "✓" : "") },
    ],
    fields: [],
    editor: treeEditor(path, defaultParent, onSaved),
  };
}

// The generic screen of the typed trees; the entry names the tree.
export function TypedTreeMasterPage({ entry, startNew }: { entry: string; startNew?: boolean }) {
  const path = `/v1/${TREE_SLUG_OF[entry] ?? entry}`;
  const [filter, setFilter] = useState("");
  const [tick, setTick] = useState(0);
  const nodes = useTreeNodes(path, tick);
  const paths = useMemo(() => nodePaths(nodes), [nodes]);
  // A new node starts under the node whose children are shown; a saved one
  // refreshes the choices of the filter (a focus does too, after deletes).
  const cfg = useMemo(
    () =>
      treeConfig(
        entry,
        filter,
        () => (Number(filter) > 0 ? Number(filter) : null),
        () => setTick((n) => n + 1),
      ),
    [entry, filter],
  );
  return (
    <div data-testid="typed-tree" data-entry={entry}>
      <label className="field">
        <span>{t("tree.showing")}</span>
        <select name="parentFilter" value={filter} onFocus={() => setTick((n) => n + 1)} onChange={(e) => setFilter(e.target.value)}>
          <option value="">{t("tree.allNodes")}</option>
          <option value="root">{t("tree.topLevel")}</option>
          {nodes.map((n) => (
            <option key={n.id} value={String(n.id)}>
              {t("tree.childrenOf")} {paths.get(n.id) || n.txt}
            </option>
          ))}
        </select>
      </label>
      <ListScreen cfg={cfg} startNew={startNew} />
    </div>
  );
}

const countries: ListScreenConfig = {
  testId: "countries",
  path: "/v1/countries",
  defaultSort: "txt",
  columns: [
    { key: "id", label: "field.id" },
    { key: "txt", label: "field.txt", sort: "txt" },
    { key: "value", label: "country.dialCode", sort: "value" },
  ],
  fields: [
    { key: "txt", label: "field.txt" },
    { key: "value", label: "country.dialCode", kind: "number" },
  ],
};

// The name-and-value master of the countries: the value is the dial code.
export const TxtValueMasterPage = listPage(countries);
