// The reception desk against the real server: a patient booked for two
// services as Waiting shows with its turn, a line's discount, the moves to
// InExam and Done, and a second tab whose stale copy is refused.
import { expect, it } from "vitest";
import type { Page } from "playwright-core";
import { ar } from "../src/i18n/messages";
import { listUi } from "./listUi";
import { seedCalls } from "./seed";
import { staffedSuite } from "./staffed";

const suite = staffedSuite(async ({ api }) => {
  const { send, id } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "clinics" }, "PUT");
  id(await send("/v1/departments", { txt: "العيادة", queueLetter: "A", showInBooking: true }));
  id(await send("/v1/accounts", { type: 0, txt: "د. سلمى", showInReception: true }));
  id(await send("/v1/accounts", { type: 6, txt: "علي حسن عمر" }));
  id(await send("/v1/services", { code: "CONS", txt: "كشف", allDepartments: true }));
  id(await send("/v1/services", { code: "XR", txt: "أشعة", allDepartments: true }));
});

const page = () => suite.page;
const editor = (p: Page) => p.getByTestId("booking-editor");

// Searches a picker and takes the first record found with that text.
async function pick(p: Page, testId: string, name: string, search: string) {
  const picker = editor(p).getByTestId(testId);
  await picker.locator(`input[name="${name}Search"]`).fill(search);
  await picker.getByTestId(`${testId}-list`).locator("button", { hasText: search }).first().click();
  await picker.getByTestId(`${testId}-value`).waitFor();
}

async function secondTab(p: Page): Promise<Page> {
  const tab = await p.context().newPage();
  await tab.goto(p.url());
  await tab.getByTestId("login").waitFor();
  await tab.fill("input[name=username]", "clerk");
  await tab.fill("input[name=password]", "clerk-pass");
  await tab.click("button[type=submit]");
  await tab.getByTestId("frame").waitFor();
  return tab;
}

it("books two services as Waiting, edits a line, moves the booking on and refuses a stale copy", async () => {
  const p = page();
  const ui = listUi(p);
  await ui.chooseEntry(["services", "services-reception"], "reception");
  await p.getByTestId("reception-bookings").getByTestId("list-new").click();
  await pick(p, "booking-patient", "patientId", "علي حسن");
  const services = ["كشف", "أشعة"];
  for (let i = 0; i < services.length; i++) {
    if (i > 0) await editor(p).getByTestId("line-add").click();
    await pick(p, `line-service-${i}`, `lineService${i}`, services[i]);
    await pick(p, `line-department-${i}`, `lineDepartment${i}`, "العيادة");
    await pick(p, `line-doctor-${i}`, `lineDoctor${i}`, "د. سلمى");
    await editor(p)
      .locator(`input[name="lineBase${i}"]`)
      .fill(i === 0 ? "100" : "50");
  }
  await editor(p).locator("select[name=status]").selectOption("Waiting");
  await editor(p).getByTestId("booking-save").click();
  await editor(p).waitFor({ state: "detached" });
  const row = ui.rowOf("علي حسن");
  await row.waitFor();
  expect(await row.textContent()).toContain("A01");
  await expect.poll(async () => p.getByTestId("count-waiting").textContent()).toContain("1");

  // The second tab opens the booking now and saves it last.
  const tab = await secondTab(p);
  await listUi(tab).chooseEntry(["services", "services-reception"], "reception");
  await listUi(tab).rowOf("علي حسن").dblclick();
  await editor(tab).getByTestId("booking-line").nth(1).waitFor();

  await row.dblclick();
  await editor(p).getByTestId("booking-line").nth(1).waitFor();
  await editor(p).locator('input[name="lineDiscount0"]').fill("10");
  await editor(p).getByTestId("line-save").first().click();
  await editor(p).getByTestId("booking-saved").waitFor();
  expect(await editor(p).getByTestId("line-net").first().textContent()).toBe("90.00");
  await editor(p).getByTestId("status-InExam").click();
  await expect.poll(() => editor(p).getByTestId("booking-status").textContent()).toBe(ar["reception.status.InExam"]);
  await editor(p).getByTestId("status-Done").click();
  await expect.poll(() => editor(p).getByTestId("booking-status").textContent()).toBe(ar["reception.status.Done"]);
  await editor(p).getByTestId("booking-close").click();
  await expect.poll(async () => (await row.textContent()) ?? "").toContain(ar["reception.status.Done"]);

  await editor(tab).locator("input[name=note2]").fill("من التبويب الثاني");
  await editor(tab).getByTestId("booking-save").click();
  const error = editor(tab).getByTestId("list-error").locator("span");
  await error.waitFor();
  expect(await error.textContent()).toBe(ar["reception.err.bookingConcurrencyConflict"]);
  await tab.close();
});
