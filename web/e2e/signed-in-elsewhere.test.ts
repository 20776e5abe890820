// One session per user and database: a second sign-in of the same user ends
// the first, and the first browser says why on its sign-in screen.
import { afterAll, beforeAll, expect, it } from "vitest";
import { apiSession, chooseMenuEntry, closeAll, MANAGER, SignedIn, signedIn } from "./support";
import { ar } from "../src/i18n/messages";

let parts: SignedIn;
// The suite's hook time: an installation and its server start slowly on a loaded machine.
beforeAll(async () => {
  parts = await signedIn([MANAGER]);
});
afterAll(() => closeAll(parts ?? {}));

it("signs the first browser out with the reason when the user signs in elsewhere", async () => {
  const { page, server, install } = parts;
  await apiSession(server, install, MANAGER.username, MANAGER.password);
  await chooseMenuEntry(page, ["inventory", "inventory-items"], "item-list");
  await page.getByTestId("login").waitFor({ timeout: 15000 });
  expect(await page.getByTestId("notice").textContent()).toBe(ar["auth.signedInElsewhere"]);
});
