// The system screens against the real server: the settings tabs the server
// keeps (activity, pool limits, backup and restore) and the permission
// audit with one of its repairs.
import { afterAll, beforeAll, expect, it } from "vitest";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { openSignedIn } from "./session";
import { chooseMenuEntry, closeAll, SignedIn } from "./support";
import { ar } from "../src/i18n/messages";

let suite: SignedIn;
beforeAll(async () => void (suite = await openSignedIn(["system-settings", "ops-permission-audit"], ["ops.settings", "database.backup", "database.restore", "users.manage"])));

afterAll(() => closeAll(suite ?? {}));

async function openEntry(groups: string[], entry: string) {
  await chooseMenuEntry(suite.page, groups, entry);
  return suite.page.locator(`[data-testid=screen][data-screen="${entry}"]`);
}

it("keeps a display setting, the activity and the pool limits and backs up, restores and deletes a copy", async () => {
  const screen = await openEntry(["system", "system-settings-group"], "system-settings");
  await screen.getByTestId("system-settings").waitFor();

  await screen.getByTestId("settings-tab-device").click();
  await screen.locator("input[name=maxOpenTabs]").fill("3");
  await screen.getByTestId("settings-save").click();
  await screen.getByTestId("settings-saved").waitFor();
  expect(await suite.page.evaluate(() => JSON.parse(localStorage.getItem("qorvan.systemSettings.e2e") ?? "{}").maxOpenTabs)).toBe(3);

  await screen.getByTestId("settings-tab-operations").click();
  const activity = screen.locator("select[name=systemActivity]");
  await expect.poll(() => activity.inputValue()).toBe("sales");
  await activity.selectOption("salesMaintenance");
  await screen.getByTestId("activity-save").click();
  expect(await screen.getByTestId("activity-saved").textContent()).toBe(ar["settings.activitySaved"]);

  await screen.getByTestId("settings-tab-pool").click();
  await expect.poll(() => screen.getByTestId("pool-profile").textContent()).toContain("8");
  await screen.locator("input[name=maxOpenConns]").fill("10");
  await screen.locator("input[name=maxIdleConns]").fill("11");
  await screen.getByTestId("pool-save").click();
  expect(await screen.locator("[data-testid=list-error] span").textContent()).toBe(ar["pool.idleExceedsOpen"]);
  await screen.locator("input[name=maxIdleConns]").fill("5");
  await screen.getByTestId("pool-save").click();
  await screen.getByTestId("pool-configured").waitFor();
  expect(suite.install.manifest()).toMatchObject({ poolMaxOpenConns: 10, poolMaxIdleConns: 5 });

  await screen.getByTestId("settings-tab-backup").click();
  await screen.getByTestId("backup-empty").waitFor();
  await screen.locator("input[name=label]").fill("before-audit");
  await screen.getByTestId("backup-create").click();
  const row = screen.locator("[data-testid=backup-list] tbody tr[data-name=before-audit]");
  await row.waitFor();
  expect(await screen.getByTestId("backup-result").textContent()).toContain("QORVANDB.FDB");
  expect(existsSync(join(suite.install.dir, "backup", "before-audit", "QORVANDB.FDB"))).toBe(true);

  await row.getByTestId("backup-restore").click();
  await screen.getByTestId("backup-confirm").getByRole("button", { name: ar["common.yes"] }).click();
  await expect.poll(() => screen.getByTestId("backup-result").textContent()).toContain(ar["backup.restoreScheduled"]);
  await expect.poll(() => screen.locator("[data-testid=backup-list] tbody tr").count()).toBe(2);

  await row.getByTestId("backup-delete").click();
  await screen.getByTestId("backup-confirm").getByRole("button", { name: ar["common.yes"] }).click();
  await row.waitFor({ state: "detached" });
  expect(existsSync(join(suite.install.dir, "backup", "before-audit"))).toBe(false);
});

it("shows the permission audit's sections, the enforcement preview and a repair's result", async () => {
  const screen = await openEntry(["system", "system-permissions"], "ops-permission-audit");
  await screen.locator("[data-testid=audit-section][data-section=cutoverChecklist]").waitFor();
  for (const s of ["summary", "templates", "tokenRowStats", "routeInventoryBaseline"]) {
    expect(await screen.locator(`[data-testid=audit-section][data-section=${s}]`).count()).toBe(1);
  }
  await screen.getByTestId("audit-preview").click();
  await screen.getByTestId("audit-preview-result").waitFor();

  await screen.getByTestId("audit-repair-dual-read").click();
  const result = screen.getByTestId("audit-result");
  await result.waitFor();
  for (const k of ["backfilledMissingRows", "dualReadResynced", "roleDriftResynced", "menuParityRoleTokens"]) {
    expect(await result.locator(`tr[data-key=${k}]`).count()).toBe(1);
  }
});
