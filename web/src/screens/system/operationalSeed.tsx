import { useState } from "react";
import { apiRequest, readBody } from "../../api/request";
import { Message } from "../../app/ui";
import { t } from "../../i18n/translate";
import { ErrorLine, Failure, failureOf, offline } from "../ListScreen";

// The starting data of the installation's activity applied again to the
// running database (after the activity was changed, or with the sample
// items), and the demonstration records of the seed removed before real
// work starts. The server takes both from the server machine only.

const CODES: Record<string, string> = {
  "setup.onboardingLocalOnly": "seed.localOnly",
  "setup.onboardingNotComplete": "setup.onboardingNotComplete",
  "setup.firstRunNotComplete": "setup.firstRunNotComplete",
};

async function post(path: string, body: Record<string, unknown> | null): Promise<{ data: Record<string, unknown> } | { failure: Failure }> {
  try {
    const res = await apiRequest(path, { method: "POST", ...(body ? { headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) } : {}) });
    if (!res.ok) return { failure: await failureOf(res, CODES) };
    return { data: ((await readBody(res))?.data as Record<string, unknown>) ?? {} };
  } catch {
    return { failure: offline() };
  }
}

// The number of demonstration records a purge report names.
function purgedCount(report: unknown): number {
  if (typeof report === "number") return report;
  if (Array.isArray(report)) return report.reduce((n: number, r) => n + purgedCount(r), 0);
  if (report && typeof report === "object") return Object.values(report).reduce((n: number, r) => n + purgedCount(r), 0);
  return 0;
}

export function OperationalSeedCard({ activity }: { activity: string }) {
  const [sampleItems, setSampleItems] = useState(false);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [note, setNote] = useState("");
  async function run(step: () => Promise<{ data: Record<string, unknown> } | { failure: Failure }>, done: (data: Record<string, unknown>) => string) {
    setBusy(true);
    setFailure(null);
    setNote("");
    const r = await step();
    setBusy(false);
    if ("failure" in r) return setFailure(r.failure);
    setNote(done(r.data));
  }
  const seed = () =>
    run(
      () => post("/v1/setup/operational-seed", { systemActivity: activity, seedSampleItems: sampleItems }),
      (d) => t(d.seedSampleItemsApplied === true ? "seed.appliedWithItems" : "seed.applied"),
    );
  const purge = () => {
    if (!window.confirm(t("seed.purgeConfirm"))) return;
    void run(
      () => post("/v1/setup/purge-operational-seed-demo", null),
      (d) => t("seed.purged").replace("{n}", String(purgedCount(d.purged))),
    );
  };
  return (
    <div className="card" data-testid="settings-seed">
      <h3>{t("seed.title")}</h3>
      <label className="field">
        <input type="checkbox" name="seedSampleItems" checked={sampleItems} onChange={(e) => setSampleItems(e.target.checked)} />
        <span>{t("seed.sampleItems")}</span>
      </label>
      <div className="actions">
        <button type="button" data-testid="seed-apply" disabled={busy || !activity} onClick={() => void seed()}>
          {t("seed.apply")}
        </button>
        <button type="button" className="secondary" data-testid="seed-purge-demo" disabled={busy} onClick={purge}>
          {t("seed.purgeDemo")}
        </button>
      </div>
      <ErrorLine failure={failure} />
      <Message kind="info" text={note} testId="seed-done" />
    </div>
  );
}
