import { t } from "../../i18n/translate";
import { storedName } from "../../i18n/vocabulary";
import { endSession, SELF_CHANGED } from "../../api/auth";
import { readSession } from "../../api/session";
import { ListScreenConfig, listPage, Row } from "../ListScreen";
import { pickers } from "../recordPickers";
import { UserAdminAudit } from "./userAdminAudit";

const isSelf = (row: Row | null) => !!row && Number(row.id) === readSession()?.user.id;

const users: ListScreenConfig = {
  testId: "users",
  path: "/v1/users",
  // The server sorts user names by their lookup hash only: no column sorts by it.
  defaultSort: "id",
  columns: [
    { key: "id", label: "field.id", sort: "id" },
    { key: "username", label: "field.username" },
    { key: "fullName", label: "field.fullName", sort: "name" },
    { key: "roleTxt", label: "field.role", sort: "role", show: (r) => storedName(r.roleTxt) },
    { key: "effectivePermissionTxt", label: "field.permission", show: (r) => storedName(r.effectivePermissionTxt) },
    { key: "branchTxt", label: "field.branch", sort: "branch" },
    { key: "departmentTxt", label: "field.department", sort: "department" },
    { key: "isActive", label: "field.isActive", show: (r) => (r.isActive === false ? t("common.no") : t("common.yes")) },
  ],
  fields: [
    { key: "username", label: "field.username" },
    // Left empty on a change, the stored password stays.
    { key: "password", label: "field.password", kind: "password", optional: true },
    { key: "roleId", label: "field.roleId", kind: "id", control: pickers.role },
    { key: "permissionId", label: "field.permissionId", kind: "id", control: pickers.profile },
    { key: "branchId", label: "field.branchId", kind: "id", control: pickers.branch },
    { key: "departmentId", label: "field.departmentId", kind: "id", control: pickers.department },
    { key: "employeeId", label: "field.employeeId", kind: "id", control: pickers.employee },
    { key: "technicianWarehouseId", label: "field.technicianWarehouseId", kind: "id", control: pickers.technicianWarehouse },
    { key: "isActive", label: "field.isActive", kind: "bool" },
  ],
  blank: { isActive: true },
  // The server signs a changed user out everywhere, this session too.
  editorNote: (row) => (isSelf(row) ? "user.selfSignOut" : ""),
  afterSave: (row) => {
    if (!isSelf(row)) return false;
    endSession(SELF_CHANGED);
    return true;
  },
  codes: {
    usernameRequired: "user.usernameRequired",
    usernameInvalid: "user.usernameInvalid",
    usernameTooLong: "user.usernameTooLong",
    usernameExists: "user.usernameExists",
    passwordRequired: "setup.passwordRequired",
    invalidBranch: "list.err.invalidBranch",
    // Each link field says which one it is.
    invalidRole: "list.err.invalidReference",
    invalidPermission: "list.err.invalidReference",
    invalidDepartment: "user.invalidDepartment",
    invalidEmployee: "user.invalidEmployee",
    invalidTechnicianWarehouse: "user.invalidTechnicianWarehouse",
    technicianWarehouseBranchMismatch: "user.technicianWarehouseBranchMismatch",
  },
};

export const USER_CODES = users.codes ?? {};
const UsersList = listPage(users);

// The users, and the trail of what was changed in their administration.
export function UsersPage({ startNew }: { startNew?: boolean }) {
  return (
    <>
      <UsersList startNew={startNew} />
      <UserAdminAudit />
    </>
  );
}
