// A parked sale is in one till's cart at a time, against the real server: a
// sale another till holds is not opened but named with its holder, and is
// taken over with a supervisor's approval; while it is in the cart the other
// till cannot claim it, and once the cart lets it go it can.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { addLine, cartLines, LEAD, openTill, seedTill, slow } from "./posTill";
import { ApiCall, apiSession } from "./support";
import { ar } from "../src/i18n/messages";

// The other till: the branch's manager on a device of its own.
let lead: ApiCall;
const OTHER_TILL = { deviceKey: "till-2" };
const suite = staffedSuite({ menus: ["sales-pos"], tokens: ["ops.fire", "ops.service"] }, async ({ api, server, install }) => {
  await seedTill(api, [["TEA-1", "شاي أخضر", 5, 20]]);
  lead = await apiSession(server, install, ...LEAD);
});
const claim = async (invoiceId: number) => (await lead(`/v1/sales-invoices/${invoiceId}/pos-claim`, { method: "POST", body: JSON.stringify(OTHER_TILL) })).status;

it("opens a parked sale held by another till only with a supervisor's approval, and gives it back when it is parked again", async () => {
  const screen = await openTill(suite.page);
  const cart = screen.getByTestId("pos-cart");
  await addLine(cart, "TEA-1", "3");
  await cart.getByTestId("pos-park-order").click();
  await expect.poll(() => cartLines(cart), slow).toEqual([]);
  const row = screen.locator("[data-testid=pos-order-list] tbody tr").first();
  await row.waitFor(slow);
  const invoiceId = Number(await row.getAttribute("data-invoice"));
  expect(await claim(invoiceId)).toBe(200);

  // Held by the other till: not opened, its holder named.
  await row.getByTestId("pos-order-resume").click();
  await expect.poll(() => screen.getByText(ar["pos.heldBy"].replace("{user}", LEAD[0])).count(), slow).toBe(1);
  expect(await cartLines(cart)).toEqual([]);

  // A wrong password takes nothing; the supervisor's takes the sale over.
  const force = row.getByTestId("pos-force-claim");
  await force.locator("[name=supervisorUsername]").fill(LEAD[0]);
  await force.locator("[name=supervisorPassword]").fill("wrong-pass");
  await force.getByTestId("pos-force-claim-take").click();
  await expect.poll(() => force.locator("[role=alert]").count(), slow).toBe(1);
  expect(await cartLines(cart)).toEqual([]);
  await force.locator("[name=supervisorPassword]").fill(LEAD[1]);
  await force.getByTestId("pos-force-claim-take").click();
  await expect.poll(() => cartLines(cart), slow).toEqual([["TEA-1 - شاي أخضر", "3"]]);
  expect(await cart.getByTestId("pos-resumed").getAttribute("data-invoice")).toBe(String(invoiceId));
  // In this till's cart, the other till cannot claim it...
  expect(await claim(invoiceId)).toBe(409);

  // ...and once it is parked again, it can.
  await cart.getByTestId("pos-park-order").click();
  await expect.poll(() => cartLines(cart), slow).toEqual([]);
  await expect.poll(() => claim(invoiceId), slow).toBe(200);
}, 120_000);
