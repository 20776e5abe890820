// The activity's starting data applied from the settings of a running
// installation, against the real server (the browser runs on the server's
// machine): the seed writes the main warehouse and says so, and the removal
// of the demonstration data asks first, then reports what it removed.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";

// The installation's company branch, as onboarding leaves it.
const suite = staffedSuite({ menus: ["system-settings"], tokens: ["ops.settings"] }, async ({ api }) => {
  const post = async (path: string, body: unknown) => {
    const res = await api(path, { method: "POST", body: JSON.stringify(body) });
    const reply = (await res.json()) as { item?: { id?: number } };
    if (!res.ok) throw new Error(`${path}: ${res.status} ${JSON.stringify(reply)}`);
    return Number(reply.item?.id);
  };
  const currency = await post("/v1/currencies", { txt: "ريال", txt2: "SAR", value: 1 });
  await post("/v1/branches", { code: "BR-1", txt: "شركة النور", defaultCurrencyId: currency });
});
const slow = { timeout: 60000 };

it("applies the activity's starting data and removes the demonstration data after asking", async () => {
  const page = suite.page;
  await chooseMenuEntry(page, ["system", "system-settings-group"], "system-settings");
  const screen = page.locator('[data-testid=screen][data-screen="system-settings"]');
  await screen.getByTestId("settings-tab-operations").click();
  await expect.poll(() => screen.locator("select[name=systemActivity]").inputValue(), slow).not.toBe("");
  const card = screen.getByTestId("settings-seed");
  await card.getByTestId("seed-apply").click();
  await expect.poll(() => card.getByTestId("seed-done").textContent(), slow).toBe(ar["seed.applied"]);
  const warehouses = (await (await suite.api("/v1/warehouses?all=1")).json()) as { items: { code?: string }[] };
  expect(warehouses.items.map((w) => String(w.code ?? "").toLowerCase())).toContain("main");

  // Declined, nothing is removed; accepted, the removal is reported.
  page.once("dialog", (d) => void d.dismiss());
  await card.getByTestId("seed-purge-demo").click();
  expect(await card.getByTestId("seed-done").textContent()).toBe(ar["seed.applied"]);
  page.once("dialog", (d) => void d.accept());
  await card.getByTestId("seed-purge-demo").click();
  const [before, after] = ar["seed.purged"].split("{n}");
  await expect
    .poll(async () => {
      const text = (await card.getByTestId("seed-done").count()) ? await card.getByTestId("seed-done").textContent() : "";
      return Boolean(text && text.startsWith(before) && text.endsWith(after));
    }, slow)
    .toBe(true);
}, 180_000);
