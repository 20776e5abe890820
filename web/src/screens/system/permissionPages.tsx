import { useCallback, useEffect, useMemo, useState } from "react";
import { t } from "../../i18n/translate";
import { joinList, storedName, tokenName } from "../../i18n/vocabulary";
import { MENU_ENTRIES, labelKeyOf } from "../../menu/tree";
import { EditorDialog, NameField, useWrite } from "../editorDialog";
import { EditorProps, ErrorLine, ListScreen, ListScreenConfig, Row, useReply } from "../ListScreen";
import { readListReply } from "../listQuery";

// Codes of the permission routes and their texts.
const CODES: Record<string, string> = {
  permissionTokensRequired: "perm.err.tokensRequired",
  deleteBlocked: "perm.err.profileInUse",
  roleIdRequired: "perm.err.roleRequired",
  invalidId: "list.err.notFound",
};

export const PERMISSION_CODES = CODES;

// An operation by its text; one the client does not know shows as typed.
export const tokenText = tokenName;

const tokensOf = (r: Row): string[] => (Array.isArray(r.permissionTokens) ? (r.permissionTokens as unknown[]).map(String) : []);

// Tokens as typed: split at commas, semicolons and line breaks, trimmed,
// blanks and repeats dropped.
export function parseTokens(text: string): string[] {
  return [
    ...new Set(
      text
        .split(/[,;\n\r]+/)
        .map((s) => s.trim())
        .filter(Boolean),
    ),
  ];
}

// ---- permission profiles and their operations -----------------------------

function ProfileEditor({ row, onDone, onCancel }: EditorProps) {
  const [txt, setTxt] = useState(row ? String(row.txt ?? "") : "");
  const [tokens, setTokens] = useState(
    row
      ? tokensOf(row)
          .filter((x) => x !== "*")
          .join("\n")
      : "",
  );
  const [full, setFull] = useState(row?.fullAccess === true);
  const { failure, busy, write } = useWrite(CODES);
  // Who a change of the profile reaches: its users and the roles linked to it.
  const usage = useReply(row ? `/v1/user-permissions/${Number(row.id)}/usage` : null, 0, CODES);
  async function save() {
    const body = { txt, permissionTokens: full ? [] : parseTokens(tokens), fullAccess: full };
    if (await write(row ? `/v1/user-permissions/${row.id}` : "/v1/user-permissions", row ? "PUT" : "POST", body)) onDone();
  }
  return (
    <EditorDialog title={row ? t("list.edit") : t("list.new")} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy}>
      <NameField value={txt} onChange={setTxt} />
      {usage.body && (
        <p className="message" data-testid="perm-usage" data-users={String(usage.body.userCount ?? 0)} data-roles={String(usage.body.roleLinkCount ?? 0)}>
          {t("perm.usage")
            .replace("{users}", String(usage.body.userCount ?? 0))
            .replace("{roles}", String(usage.body.roleLinkCount ?? 0))}
        </p>
      )}
      <label className="field">
        <span>{t("perm.fullAccess")}</span>
        <input name="fullAccess" type="checkbox" checked={full} onChange={(e) => setFull(e.target.checked)} />
      </label>
      <label className="field">
        <span>{t("perm.tokens")}</span>
        <textarea name="permissionTokens" rows={6} value={tokens} disabled={full} placeholder={t("perm.tokensHint")} onChange={(e) => setTokens(e.target.value)} />
      </label>
    </EditorDialog>
  );
}

const fullMark = (r: Row) => (r.fullAccess === true ? "✓" : "");

const profiles: ListScreenConfig = {
  testId: "permission-profiles",
  path: "/v1/user-permissions",
  defaultSort: "txt",
  columns: [
    { key: "id", label: "field.id", sort: "id" },
    { key: "txt", label: "field.txt", sort: "txt", show: (r) => storedName(r.txt) },
    { key: "permissionCode", label: "perm.code" },
    { key: "permissionTokens", label: "perm.tokens", show: (r) => joinList(tokensOf(r).map(tokenText)) },
    { key: "fullAccess", label: "perm.fullAccess", show: fullMark },
  ],
  fields: [],
  editor: ProfileEditor,
  codes: CODES,
};

// The permission profiles with the operations (tokens) each one grants.
export function PermissionOperationsPage({ startNew }: { startNew?: boolean }) {
  return <ListScreen cfg={profiles} startNew={startNew} />;
}

// Profiles by rows and the tokens they hold by columns.
export function matrixOf(items: Row[]): { tokens: string[]; rows: { id: string; txt: string; held: Set<string> }[] } {
  const all = new Set<string>();
  const rows = items.map((r) => {
    const held = new Set(tokensOf(r));
    if (r.fullAccess === true) held.add("*");
    held.forEach((x) => all.add(x));
    return { id: String(r.id), txt: String(r.txt ?? ""), held };
  });
  // Full access first, then the tokens in order.
  const tokens = [...all].sort((a, b) => (a === "*" ? -1 : b === "*" ? 1 : a.localeCompare(b)));
  return { tokens, rows };
}

export function PermissionMatrixPage() {
  const [search, setSearch] = useState("");
  const [query, setQuery] = useState("");
  const [tick, setTick] = useState(0);
  const path = `/v1/user-permissions?all=1&sortBy=txt&sortDir=asc${query ? `&search=${encodeURIComponent(query)}` : ""}`;
  const { body, failure, loading } = useReply(path, tick, CODES);
  const matrix = useMemo(() => matrixOf(readListReply<Row>(body).items), [body]);
  return (
    <section data-testid="permission-matrix" data-loading={loading}>
      <form
        className="list-toolbar"
        role="toolbar"
        onSubmit={(e) => {
          e.preventDefault();
          setQuery(search.trim());
        }}
      >
        <input name="search" type="search" placeholder={t("list.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
        <button type="submit" className="secondary" data-testid="matrix-search">
          {t("list.search")}
        </button>
        <button type="button" className="secondary" onClick={() => setTick((n) => n + 1)}>
          {t("list.refresh")}
        </button>
      </form>
      <ErrorLine failure={failure} />
      {!loading && matrix.rows.length === 0 && !failure && <p data-testid="list-empty">{t("list.empty")}</p>}
      {matrix.rows.length > 0 && (
        // A profile row runs as wide as the tokens held anywhere: it scrolls.
        // Focusable, so that a keyboard scrolls it too.
        <div style={{ overflowX: "auto", maxWidth: "100%" }} tabIndex={0} role="region" aria-label={t("menu.permissionMatrix")}>
          <table className="list-table" data-testid="matrix-table">
            <thead>
              <tr>
                <th>{t("perm.profile")}</th>
                {matrix.tokens.map((x) => (
                  <th key={x} data-token={x}>
                    {x === "*" ? t("perm.fullAccess") : tokenText(x)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {matrix.rows.map((r) => (
                <tr key={r.id} data-id={r.id}>
                  {/* The profile's stored name, which may be its tokens. */}
                  <th scope="row" data-stored="">
                    {r.txt}
                  </th>
                  {matrix.tokens.map((x) => (
                    <td key={x} data-token={x} data-held={r.held.has(x)}>
                      {r.held.has(x) ? "✓" : ""}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <h3>{t("hub.menus")}</h3>
      <RoleMenuSummary tick={tick} />
    </section>
  );
}

// ---- roles and their profiles ----------------------------------------------

function LinkEditor({ row, onDone, onCancel }: EditorProps) {
  const roleId = Number(row?.roleId);
  const [profile, setProfile] = useState(Number(row?.permissionId) > 0 ? String(row!.permissionId) : "");
  const [applyToUsers, setApplyToUsers] = useState(false);
  const { failure, busy, write } = useWrite(CODES);
  const choices = useReply("/v1/user-permissions?all=1&sortBy=txt&sortDir=asc", 0, CODES);
  const items = readListReply<Row>(choices.body).items;
  async function save() {
    const body = { permissionId: profile ? Number(profile) : null, applyToUsersWithoutDirectPermission: applyToUsers };
    if (await write(`/v1/role-permission-links/${roleId}`, "PUT", body)) onDone();
  }
  return (
    <EditorDialog title={storedName(row?.roleTxt)} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy}>
      <label className="field">
        <span>{t("perm.profile")}</span>
        <select name="permissionId" value={profile} onChange={(e) => setProfile(e.target.value)}>
          <option value="">{t("perm.noLink")}</option>
          {profile && !items.some((p) => String(p.id) === profile) && <option value={profile}>{String(row?.permissionTxt ?? profile)}</option>}
          {items.map((p) => (
            <option key={String(p.id)} value={String(p.id)}>
              {String(p.txt ?? p.id)}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>{t("perm.applyToUsers")}</span>
        <input name="applyToUsers" type="checkbox" checked={applyToUsers} onChange={(e) => setApplyToUsers(e.target.checked)} />
      </label>
      <ErrorLine failure={choices.failure} />
    </EditorDialog>
  );
}

const links: ListScreenConfig = {
  testId: "role-permission-links",
  path: "/v1/role-permission-links",
  rowKey: "roleId",
  // Every live role has its row; a link is set or cleared, never made or deleted.
  canCreate: false,
  canDelete: () => false,
  defaultSort: "role",
  columns: [
    { key: "roleId", label: "field.id", sort: "id" },
    { key: "roleTxt", label: "perm.role", sort: "role", show: (r) => storedName(r.roleTxt) },
    { key: "permissionTxt", label: "perm.profile", sort: "permission" },
    { key: "permissionCode", label: "perm.code", sort: "code" },
    { key: "permissionTokens", label: "perm.tokens", show: (r) => joinList(tokensOf(r).map(tokenText)) },
    { key: "fullAccess", label: "perm.fullAccess", show: fullMark },
  ],
  fields: [],
  editor: LinkEditor,
  codes: CODES,
};

export function RolePermissionLinkPage() {
  return <ListScreen cfg={links} />;
}

// ---- the hub: which menus each role may open -------------------------------

function RoleMenus({ roleId, roleTxt, onDone, onCancel }: { roleId: number; roleTxt: string; onDone: () => void; onCancel: () => void }) {
  const state = useReply(`/v1/role-menu-permissions?roleId=${roleId}`, 0, CODES);
  const [chosen, setChosen] = useState<Set<string> | null>(null);
  const { failure, busy, write } = useWrite(CODES);
  useEffect(() => {
    if (!state.body) return;
    setChosen(new Set(Array.isArray(state.body.menuIds) ? (state.body.menuIds as unknown[]).map(String) : []));
  }, [state.body]);
  async function save() {
    if (!chosen) return;
    // No menus chosen leaves the role with what is open to every signed-in user.
    const menuIds = MENU_ENTRIES.map((p) => p.entry.id).filter((id) => chosen.has(id));
    if (await write(`/v1/role-menu-permissions/${roleId}`, "PUT", { menuIds })) onDone();
  }
  const toggle = (id: string, on: boolean) => {
    const next = new Set(chosen);
    if (on) next.add(id);
    else next.delete(id);
    setChosen(next);
  };
  return (
    <EditorDialog title={roleTxt} onSave={() => void save()} onCancel={onCancel} failure={failure} busy={busy || !chosen} testId="hub-menus" saveTestId="hub-save">
      <p>{t("hub.menusHint")}</p>
      <ErrorLine failure={state.failure} />
      {chosen && (
        <ul className="shortcut-list">
          {MENU_ENTRIES.map(({ entry }) => (
            <li key={entry.id}>
              <label>
                <input type="checkbox" name={`menu-${entry.id}`} checked={chosen.has(entry.id)} onChange={(e) => toggle(entry.id, e.target.checked)} />
                {t(labelKeyOf(entry.id))}
              </label>
            </li>
          ))}
        </ul>
      )}
    </EditorDialog>
  );
}

// Every role with its full access and how far its menus are limited; a
// role's menus are chosen from its row. tick reloads it from outside.
function RoleMenuSummary({ tick }: { tick: number }) {
  const [own, setOwn] = useState(0);
  const reload = useCallback(() => setOwn((n) => n + 1), []);
  const { body, failure } = useReply("/v1/role-menu-permissions/summary", tick + own, CODES);
  const [editing, setEditing] = useState<Row | null>(null);
  const rows = readListReply<Row>(body).items;
  return (
    <>
      <ErrorLine failure={failure} />
      <table className="list-table" data-testid="hub-table">
        <thead>
          <tr>
            <th>{t("perm.role")}</th>
            <th>{t("perm.fullAccess")}</th>
            <th>{t("hub.menus")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={String(r.roleId)} data-id={String(r.roleId)}>
              <td>{storedName(r.roleTxt)}</td>
              <td>{r.roleFullAccess === true ? "✓" : ""}</td>
              <td>{r.unrestricted === true ? t("hub.allMenus") : String(r.menuCount ?? 0)}</td>
              <td>
                <button type="button" className="secondary" data-testid="hub-edit" onClick={() => setEditing(r)}>
                  {t("hub.editMenus")}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {editing && (
        <RoleMenus
          roleId={Number(editing.roleId)}
          roleTxt={storedName(editing.roleTxt)}
          onCancel={() => setEditing(null)}
          onDone={() => {
            setEditing(null);
            reload();
          }}
        />
      )}
    </>
  );
}

// The hub: the roles by their menus, and a new permission profile.
export function PermissionsHubPage() {
  const [tick, setTick] = useState(0);
  const [creating, setCreating] = useState(false);
  return (
    <section data-testid="permissions-hub">
      <div className="list-toolbar" role="toolbar">
        <button type="button" data-testid="hub-new-profile" onClick={() => setCreating(true)}>
          {t("hub.newProfile")}
        </button>
        <button type="button" className="secondary" onClick={() => setTick((n) => n + 1)}>
          {t("list.refresh")}
        </button>
      </div>
      <RoleMenuSummary tick={tick} />
      {creating && (
        <ProfileEditor
          row={null}
          onCancel={() => setCreating(false)}
          onDone={() => {
            setCreating(false);
            setTick((n) => n + 1);
          }}
        />
      )}
    </section>
  );
}
