import { apiRequest, readBody } from "../api/request";
import { readSession } from "../api/session";
import { currentLanguage } from "../i18n/translate";

// What a printed page of the session's branch carries around its content:
// the branch's print settings (company line, notes, header and footer
// images), in the user's language where the branch keeps both.
export interface PrintBranding {
  branch: string;
  company: string;
  notes: string;
  header: string; // a data: URL, or ""
  footer: string;
}

export const NO_BRANDING: PrintBranding = { branch: "", company: "", notes: "", header: "", footer: "" };

const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");

async function imageDataUrl(id: unknown): Promise<string> {
  const n = Math.trunc(Number(id));
  if (!(n > 0)) return "";
  try {
    const res = await apiRequest(`/v1/images/${n}`, { headers: { Accept: "image/*" } });
    if (!res.ok) return "";
    const blob = await res.blob();
    if (!blob.type.startsWith("image/")) return "";
    return await new Promise<string>((resolve) => {
      const r = new FileReader();
      r.onload = () => resolve(typeof r.result === "string" ? r.result : "");
      r.onerror = () => resolve("");
      r.readAsDataURL(blob);
    });
  } catch {
    return "";
  }
}

// The branch row's print settings in one language, the other as fallback.
export function brandingOf(branch: Record<string, unknown>, lang: string): Omit<PrintBranding, "header" | "footer"> {
  const en = lang === "en";
  const pick = (ar: string, other: string) => (en ? text(branch[other]) || text(branch[ar]) : text(branch[ar]) || text(branch[other]));
  return {
    branch: en ? text(branch.txt2) || text(branch.txt) : text(branch.txt),
    company: pick("companyInfoAr", "companyInfoEn"),
    notes: pick("printNotesAr", "printNotesEn"),
  };
}

let cached: { key: string; value: Promise<PrintBranding> } | null = null;

// The session branch's branding, read once per branch, language and
// session; while the branch cannot be read, pages print without it.
export function printBranding(): Promise<PrintBranding> {
  const session = readSession();
  const branchId = session?.user.branchId ?? 0;
  const lang = currentLanguage();
  const key = `${session?.token ?? ""}:${branchId}:${lang}`;
  if (cached?.key === key) return cached.value;
  const value = (async (): Promise<PrintBranding> => {
    if (!branchId) return NO_BRANDING;
    // A read that fails is tried again at the next print.
    const failed = () => {
      cached = null;
      return NO_BRANDING;
    };
    try {
      const res = await apiRequest(`/v1/branches/${branchId}`);
      if (!res.ok) return failed();
      const body = (await readBody(res)) ?? {};
      const row = ((body.item as Record<string, unknown>) ?? body) as Record<string, unknown>;
      const [header, footer] = await Promise.all([imageDataUrl(row.printHeaderImageId), imageDataUrl(row.printFooterImageId)]);
      return { ...brandingOf(row, lang), header, footer };
    } catch {
      return failed();
    }
  })();
  cached = { key, value };
  return value;
}
