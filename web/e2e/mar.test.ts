// The medication record against the real server: a drug planned every 6
// hours for an admitted patient is due at once; the dose recorded from the
// due list takes it off the list and shows among the doses given.
import { expect, it } from "vitest";
import { listUi } from "./listUi";
import { seedCalls } from "./seed";
import { staffedSuite } from "./staffed";
import { STATUS_WORDS } from "../src/i18n/vocabulary";

// A stored status as the Arabic screen shows it.
const word = (w: string) => STATUS_WORDS[w][0];

let admissionId = 0;
const suite = staffedSuite(async ({ api: call }) => {
  const { send, id } = seedCalls(call);
  await send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
  const patient = id(await send("/v1/accounts", { type: 6, txt: "سارة يوسف" }));
  const room = id(await send("/v1/rooms", { number: "201", txt: "جناح ج", status: "فارغة" }));
  admissionId = id(await send("/v1/admissions", { patientId: patient, roomId: room }));
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const screen = () => page().locator(`[data-testid=screen][data-screen="mar"]`);

it("plans a drug every 6 hours: it is due at once", async () => {
  expect(admissionId).toBeGreaterThan(0);
  await listUi(page()).chooseEntry(["services", "services-hospital"], "mar");
  // The admission is found by its number and patient, not typed as an id.
  await screen().locator("[name=admissionIdSearch]").fill("");
  await screen().getByTestId("picker-admissionId-list").locator(`button[data-id="${admissionId}"]`).click();
  await screen().getByTestId("picker-admissionId-value").waitFor(slow);
  await screen().getByTestId("mar-open").click();
  await screen().getByTestId("mar-due-empty").waitFor(slow);
  const form = screen().getByTestId("mar-plan-form");
  await form.locator("[name=itemTxt]").fill("سيفترياكسون");
  await form.locator("[name=doseTxt]").fill("1 جم");
  await form.locator("[name=freqHours]").fill("6");
  await screen().getByTestId("mar-plan-save").click();
  await screen().getByTestId("mar-plan").filter({ hasText: "سيفترياكسون" }).waitFor(slow);
  const due = screen().getByTestId("mar-due-item");
  await expect.poll(() => due.getAttribute("data-item"), slow).toBe("سيفترياكسون");
});

it("records the dose: it leaves the due list", async () => {
  await screen().getByTestId("mar-give").click();
  await screen().getByTestId("mar-due-empty").waitFor(slow);
  await expect.poll(() => screen().getByTestId("mar-due-item").count(), slow).toBe(0);
  const dose = screen().getByTestId("mar-dose").filter({ hasText: "سيفترياكسون" });
  await dose.waitFor(slow);
  expect(await dose.locator("td").allTextContents()).toEqual(expect.arrayContaining(["1 جم", word("Given")]));
});
