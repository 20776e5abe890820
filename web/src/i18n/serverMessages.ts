import { refusalKey } from "./refusalMessages";
import { t } from "./translate";

const ERROR_CODES = new Set(["forbiddenOperation", "recordLocked", "requestTimeout", "sessionBranchRequired", "branchScopeMismatch"]);
const EXISTS_CODES = new Set(["nameExists", "codeExists", "barcodeExists", "usernameExists", "documentNoExists", "queueLetterExists"]);

// The one table from a server message code to a translation key.
export function serverMessageKey(raw: string): string {
  const code = (raw ?? "").trim();
  const low = code.toLowerCase();
  if (!code || code === "dataError") return "toast.dataError";
  if (ERROR_CODES.has(code)) return `error.${code}`;
  if (/lock conflict|deadlock|update conflicts with concurrent update/.test(low)) return "error.recordLocked";
  if (/operation was cancelled|context deadline exceeded/.test(low)) return "error.requestTimeout";
  if (low.includes("context canceled")) return "toast.dataError";
  if (code === "allTooLarge") return "list.allTooLarge";
  if (code === "missing authorization token") return "auth.missingAuthorizationToken";
  if (code === "invalid authorization header") return "auth.invalidAuthorizationHeader";
  if (code === "invalid session" || code === "not signed in") return "auth.invalidSession";
  if (code === "databasePathMismatch") return "auth.databasePathMismatch";
  if (code.includes("session expired")) return "auth.sessionExpired";
  if (code === "numberOutOfRange") return "toast.numberOutOfRange";
  if (code === "reportEngineUnavailable") return "reportEngine.unavailable";
  if (code === "setup.firstRunAlreadyComplete") return "firstRun.alreadyComplete";
  if (code.startsWith("setup.") || code.startsWith("firstRun.")) return code;
  if (EXISTS_CODES.has(code)) return `error.${code}`;
  if (/cannot (get|post|put|delete)/.test(low) || low.startsWith("request failed (404)")) return "toast.serverOutdated";
  return refusalKey(code) || "toast.dataError";
}

export function serverMessageText(code: string): string {
  return t(serverMessageKey(code));
}
