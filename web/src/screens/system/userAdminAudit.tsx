import { useState } from "react";
import { formatStored } from "../../i18n/format";
import { t } from "../../i18n/translate";
import { ErrorLine, Row, useReply } from "../ListScreen";

// The trail of changes to users, roles, profiles and role menus, newest
// first, a page at a time; the search looks in the action and its detail.
const PATH = "/v1/ops/user-admin-audit";
const PAGE = 50;

const actionText = (a: unknown) => {
  const key = `userAudit.action.${String(a ?? "")}`;
  const shown = t(key);
  return shown === key ? String(a ?? "") : shown;
};

export function UserAdminAudit() {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [page, setPage] = useState(1);
  const query = `${PATH}?sortBy=id&sortDir=desc&page=${page}&pageSize=${PAGE}${search.trim() ? `&search=${encodeURIComponent(search.trim())}` : ""}`;
  const { body, failure } = useReply(open ? query : null, 0, {});
  const rows = Array.isArray(body?.items) ? (body!.items as Row[]) : [];
  const total = Number(body?.totalCount ?? 0);
  return (
    <section className="card" data-testid="user-admin-audit">
      <button type="button" className="secondary" aria-expanded={open} data-testid="user-admin-audit-toggle" onClick={() => setOpen((o) => !o)}>
        {t("userAudit.title")}
      </button>
      {open && (
        <>
          <label className="field">
            <span>{t("userAudit.search")}</span>
            <input
              name="auditSearch"
              value={search}
              onChange={(e) => {
                setSearch(e.target.value);
                setPage(1);
              }}
            />
          </label>
          <ErrorLine failure={failure} />
          <table className="list-table">
            <thead>
              <tr>
                {["dateTime", "action", "targetId", "detail", "actorUserId"].map((k) => (
                  <th key={k}>{t(`userAudit.${k}`)}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr key={String(r.id)} data-testid="user-admin-audit-row" data-action={String(r.action ?? "")} data-target={String(r.targetId ?? "")}>
                  <td>{formatStored(String(r.dateTime ?? ""))}</td>
                  <td>{actionText(r.action)}</td>
                  <td>{Number(r.targetId) > 0 ? String(r.targetId) : ""}</td>
                  <td>{String(r.detail ?? "")}</td>
                  <td>{r.actorUserId == null ? "" : String(r.actorUserId)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          <div className="actions">
            <button type="button" className="secondary" disabled={page <= 1} onClick={() => setPage((p) => p - 1)}>
              {t("userAudit.newer")}
            </button>
            <button type="button" className="secondary" disabled={page * PAGE >= total} onClick={() => setPage((p) => p + 1)}>
              {t("userAudit.older")}
            </button>
          </div>
        </>
      )}
    </section>
  );
}
