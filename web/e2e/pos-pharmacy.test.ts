// The till's pharmacy counter against the real server: the waiting line of
// prescriptions and the pharmacist's checklist of the session, an item's
// alternatives with their stock, a line modifier, the interaction warnings
// of the cart, and a blocked interaction that waits for a supervisor.
import { execFileSync } from "node:child_process";
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { staffedSuite } from "./staffed";
import { apiSession, chooseMenuEntry } from "./support";
import { ar } from "../src/i18n/messages";
import { addToCart, idOf, kept, LEAD, openTill, seedTill, slow, stockedItem, value } from "./tillSeed";

const RULE_WARN = "الإيبوبروفين يضعف أثر الأسبرين";

const suite = staffedSuite({ menus: ["sales-pos"], tokens: ["pharmacy.dispense"] }, async ({ api, install, server }) => {
  const till = await seedTill(api);
  const { send } = till;
  const ingredient = async (txt: string) => idOf(await send("/v1/drug-ingredients", { txt }));
  const [paracetamol, aspirin, ibuprofen, warfarin] = [await ingredient("باراسيتامول"), await ingredient("أسبرين"), await ingredient("إيبوبروفين"), await ingredient("وارفارين")];
  const drug = async (code: string, txt: string, price: number, qty: number, ingredients: number[]) => {
    const id = await stockedItem(till, { code, txt, unitUnitName: "علبة", unitSalePrice1: price }, qty);
    for (const ingredientId of ingredients) await send(`/v1/items/${id}/drug-ingredients`, { ingredientId });
    return id;
  };
  const para = await drug("PARA-500", "باراسيتامول 500", 10, 5, [paracetamol]);
  await drug("PANADOL", "بنادول", 12, 7, [paracetamol]);
  const cetal = await drug("CETAL", "سيتال شراب", 9, 0, []);
  const asp = await drug("ASPI-81", "أسبرين 81", 8, 10, [aspirin]);
  const ibu = await drug("IBU-400", "بروفين 400", 6, 10, [ibuprofen]);
  await drug("WARF-5", "وارفارين 5", 20, 10, [warfarin]);

  // No route writes modifiers, alternative links or interaction rules: the
  // routes make their tables, the rows go in while the server is stopped.
  await api("/v1/pos/modifiers");
  await api(`/v1/pos/item-alternatives?itemId=${para}`);
  await send("/v1/pos/drug-interactions/check", { itemIds: [asp, ibu] });
  await server.stop();
  const sql = `
INSERT INTO "posModifier" ("posModifierCode", "posModifierName", "posModifierPrice", "posModifierIsActive") VALUES ('WRAP', 'تغليف هدية', 2, NULL);
INSERT INTO "posModifier" ("posModifierCode", "posModifierName", "posModifierPrice", "posModifierIsActive") VALUES ('BAG', 'كيس قديم', 1, FALSE);
INSERT INTO "itemAlternative" ("itemAlternativeItemId", "itemAlternativeAltItemId") VALUES (${para}, ${cetal});
INSERT INTO "drugInteraction" ("drugInteractionIngredientAId", "drugInteractionIngredientBId", "drugInteractionLevel", "drugInteractionTxt") VALUES (${ibuprofen}, ${aspirin}, 'Warn', '${RULE_WARN}');
INSERT INTO "drugInteraction" ("drugInteractionIngredientAId", "drugInteractionIngredientBId", "drugInteractionLevel", "drugInteractionTxt") VALUES (${warfarin}, ${aspirin}, 'block', 'خطر نزيف');
COMMIT;
`;
  execFileSync("isql-fb", ["-q", "-b", "-user", "SYSDBA", install.main], { input: sql, stdio: ["pipe", "ignore", "pipe"] });
  await server.start();
});

const page = () => suite.page;
const screen = () => page().locator('[data-testid=screen][data-screen="sales-pos"]');
const cart = () => screen().getByTestId("pos-cart");
const lineRows = () => cart().locator("[data-testid=pos-lines] tbody tr");
const hitRows = () => cart().locator("[data-testid=pos-interactions] tr");
const payButton = () => cart().getByTestId("pos-pay-cash");
const errorOf = (l: Locator) => l.locator("[data-testid=list-error] span").first();

it("keeps the queue and the checklist, offers alternatives with their stock, prices a modifier and warns of two items with a rule", async () => {
  await chooseMenuEntry(page(), ["sales", "sales-invoices"], "sales-pos");
  await openTill(page(), "Pharmacy");
  const sessionId = Number(await screen().getByTestId("sales-pos").getAttribute("data-session"));
  expect(sessionId).toBeGreaterThan(0);

  const queue = screen().getByTestId("pos-pharm-queue");
  await queue.locator("[name=queueCustomerLabel]").fill("أحمد علي");
  await queue.locator("[name=queuePrescriptionNo]").fill("RX-77");
  await queue.locator("[name=queueLineCount]").fill("2");
  await queue.getByTestId("pos-queue-add").click();
  const entry = queue.locator("[data-testid=pos-queue-entries] tbody tr");
  await expect.poll(() => entry.getAttribute("data-status"), slow).toBe("Waiting");
  expect(await entry.locator("td").allTextContents()).toEqual([expect.any(String), "أحمد علي", "RX-77", "2", ar["posPharm.status.Waiting"], expect.any(String)]);
  for (const next of ["Dispensing", "Ready"]) {
    await entry.getByTestId("pos-queue-advance").click();
    await expect.poll(() => entry.getAttribute("data-status"), slow).toBe(next);
  }
  // Done leaves the line, and stays among the done ones.
  await entry.getByTestId("pos-queue-advance").click();
  await expect.poll(() => queue.getByTestId("pos-queue-empty").count(), slow).toBe(1);
  await queue.locator("[name=includeDone]").check();
  await expect.poll(() => entry.getAttribute("data-status"), slow).toBe("Done");
  expect(await entry.getByTestId("pos-queue-advance").count()).toBe(0);
  await entry.getByTestId("pos-queue-remove").click();
  await expect.poll(() => queue.getByTestId("pos-queue-empty").count(), slow).toBe(1);

  const checklist = screen().getByTestId("pos-pharm-checklist");
  await checklist.locator("[name=checkRx]").check();
  await checklist.locator("[name=checklistNote]").fill("  راجعت الجرعة مع المريض  ");
  await checklist.getByTestId("pos-checklist-save").click();
  await expect.poll(() => checklist.getByTestId("pos-checklist-saved").count(), slow).toBe(1);
  expect(await checklist.locator("[name=checklistNote]").inputValue()).toBe("راجعت الجرعة مع المريض");
  const pharmacist = await apiSession(suite.server, suite.install, "clerk", "clerk-pass");
  const stored = (await (await pharmacist(`/v1/pos/pharm-assist?sessionId=${sessionId}`)).json()).item;
  expect(stored).toMatchObject({ sessionId, checkRx: true, checkInteract: false, checkCounsel: false, note: "راجعت الجرعة مع المريض" });

  await addToCart(cart(), "PARA-500");
  const alternatives = cart().getByTestId("pos-alternatives");
  await alternatives.locator("[name=alternativesOf]").selectOption({ label: "PARA-500 - باراسيتامول 500" });
  const found = alternatives.locator("[data-testid=pos-alternatives-list] tbody tr");
  await expect.poll(() => found.count(), slow).toBe(2);
  const shown = async () => Promise.all((await found.all()).map(async (r) => [await r.locator("td").first().textContent(), await r.getAttribute("data-source"), await value(r.getByTestId("pos-alternative-stock"))]));
  // The listed link first, then the item with the same ingredient.
  expect(await shown()).toEqual([
    ["CETAL - سيتال شراب", "link", "0"],
    ["PANADOL - بنادول", "ingredient", "7"],
  ]);
  await found.nth(1).getByTestId("pos-alternative-add").click();
  await expect.poll(() => lineRows().count(), slow).toBe(2);
  await expect.poll(() => hitRows().count(), slow).toBe(1);
  expect(await hitRows().first().getAttribute("data-level")).toBe("Warn");
  expect(await hitRows().first().textContent()).toContain(ar["posPharm.sameIngredient"]);
  expect(await hitRows().first().textContent()).toContain("باراسيتامول");

  // Only the active modifier is offered; it adds its price to the line.
  const modifier = lineRows().first().locator("[name=lineModifier]");
  expect(await modifier.locator("option").allTextContents()).toEqual([ar["posMod.add"], "تغليف هدية (+2.00)"]);
  await modifier.selectOption({ label: "تغليف هدية (+2.00)" });
  await expect.poll(() => value(cart().getByTestId("pos-total")), slow).toBe("24");
  // A warning does not hold the sale.
  await expect.poll(() => payButton().isEnabled(), slow).toBe(true);
  await payButton().click();
  await expect.poll(() => cart().getByTestId("pos-sold").textContent(), slow).toBe(ar["pos.sold"].replace("{no}", "SI-00001"));
  await expect.poll(() => value(screen().getByTestId("pos-drawer").getByTestId("pos-sales-cash")), slow).toBe("24");

  await addToCart(cart(), "IBU-400");
  await addToCart(cart(), "ASPI-81");
  await expect.poll(() => hitRows().count(), slow).toBe(1);
  const hit = hitRows().first();
  expect(await hit.getAttribute("data-level")).toBe("Warn");
  expect(await hit.locator("td").allTextContents()).toEqual([ar["posPharm.level.Warn"], RULE_WARN, "IBU-400 - بروفين 400 ↔ ASPI-81 - أسبرين 81", "إيبوبروفين"]);
  expect(await cart().getByTestId("pos-supervisor-prompt").count()).toBe(0);
  await expect.poll(() => payButton().isEnabled(), slow).toBe(true);
  for (let n = await lineRows().count(); n > 0; n--) await lineRows().first().getByRole("button", { name: ar["pos.remove"] }).click();
});

it("holds a sale with a blocked interaction until a supervisor approves it, never keeping the password", async () => {
  await addToCart(cart(), "WARF-5");
  await addToCart(cart(), "ASPI-81");
  const interactions = cart().getByTestId("pos-interactions");
  await expect.poll(() => interactions.getAttribute("data-blocked"), slow).toBe("true");
  expect(await hitRows().first().locator("td").allTextContents()).toEqual([ar["posPharm.level.Block"], "خطر نزيف", "WARF-5 - وارفارين 5 ↔ ASPI-81 - أسبرين 81", "وارفارين"]);
  expect(await payButton().isEnabled()).toBe(false);

  const prompt = cart().getByTestId("pos-supervisor-prompt");
  expect(await prompt.locator("[name=supervisorReason]").inputValue()).toBe(ar["posPharm.blockReason"]);
  const refusals: [user: string, password: string, key: string][] = [
    ["", "x", "posSup.err.username and password are required"],
    // The cashier is no supervisor, whatever their password.
    ["manager", "manager-pass", "posSup.err.supervisorRequired"],
    // Refuses the pair, and the cashier stays signed in.
    [LEAD.username, "wrong-pass", "posSup.err.invalid username or password"],
  ];
  for (const [user, password, key] of refusals) {
    await prompt.locator("[name=supervisorUsername]").fill(user);
    await prompt.locator("[name=supervisorPassword]").fill(password);
    await prompt.getByTestId("pos-supervisor-verify").click();
    await expect.poll(() => errorOf(prompt).textContent(), slow).toBe(ar[key]);
    expect(await prompt.locator("[name=supervisorPassword]").inputValue()).toBe("");
    expect(await payButton().isEnabled()).toBe(false);
  }
  await prompt.locator("[name=supervisorUsername]").fill(` ${LEAD.username} `);
  await prompt.locator("[name=supervisorPassword]").fill(LEAD.password);
  await prompt.getByTestId("pos-supervisor-verify").click();
  const grant = cart().getByTestId("pos-supervisor-grant");
  await expect.poll(() => grant.getAttribute("data-user"), slow).toBe(LEAD.username);
  expect(await grant.textContent()).toBe(ar["posSup.granted"].replace("{name}", "مدير الفرع").replace("{role}", "Administrator"));
  await expect.poll(() => payButton().isEnabled(), slow).toBe(true);

  // Another item makes another cart: the approval does not carry over to it.
  await addToCart(cart(), "IBU-400");
  await expect.poll(() => cart().getByTestId("pos-supervisor-prompt").count(), slow).toBe(1);
  expect(await payButton().isEnabled()).toBe(false);
  await lineRows().nth(2).getByRole("button", { name: ar["pos.remove"] }).click();
  await expect.poll(() => payButton().isEnabled(), slow).toBe(true);
  await payButton().click();
  await expect.poll(() => cart().getByTestId("pos-sold").textContent(), slow).toBe(ar["pos.sold"].replace("{no}", "SI-00002"));

  const storage = await kept(page());
  for (const secret of [LEAD.password, "wrong-pass", "manager-pass"]) expect(storage).not.toContain(secret);
});
