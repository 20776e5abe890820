import { useState } from "react";
import { NOTIFY_CODES } from "../../i18n/notifyOutboxMessages";
import { t } from "../../i18n/translate";
import { ErrorLine, Failure, Row } from "../ListScreen";
import { callReply } from "../sales/salesDeliveryPages";

// An admitted patient's night charge by hand, and every admission's at once:
// a night already charged says so.
export function NightAccrualButtons({ admissionId }: { admissionId: unknown }) {
  const [failure, setFailure] = useState<Failure | null>(null);
  const [done, setDone] = useState("");
  async function run(path: string) {
    setFailure(null);
    setDone("");
    const r = await callReply(path, { method: "POST", body: "{}" }, NOTIFY_CODES);
    if ("failure" in r) return setFailure(r.failure);
    const body: Row = r.body;
    if (body.message === "alreadyAccrued") return setDone(t("accrual.already"));
    setDone(body.posted !== undefined ? `${t("accrual.posted")}: ${String(body.posted)}` : t("accrual.done"));
  }
  return (
    <div className="actions" data-testid="night-accrual">
      <button type="button" data-testid="accrue-night" onClick={() => void run(`/v1/admissions/${Number(admissionId)}/accrue-night`)}>
        {t("accrual.one")}
      </button>
      <button type="button" className="secondary" data-testid="accrue-nights-batch" onClick={() => void run("/v1/admissions/accrue-nights-batch")}>
        {t("accrual.all")}
      </button>
      {done && <span data-testid="accrual-result">{done}</span>}
      <ErrorLine failure={failure} />
    </div>
  );
}
