// The hospital's registers and a doctor's schedule against the real
// server: a diet order added and served, a blood unit under its suggested
// code; the doctor's capacity set and read back.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { seedCalls } from "./seed";

let admissionId = 0;
const suite = staffedSuite(async ({ api }) => {
  const { send, id } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
  const patient = id(await send("/v1/accounts", { type: 6, txt: "هالة سمير" }));
  const room = id(await send("/v1/rooms", { number: "301", txt: "جناح د", status: "فارغة" }));
  admissionId = id(await send("/v1/admissions", { patientId: patient, roomId: room }));
});

const slow = { timeout: 15000 };
const page = () => suite.page;

it("adds a diet order and serves it, and a blood unit under its suggested code", async () => {
  await chooseMenuEntry(page(), ["services", "services-hospital"], "hospital-advanced");
  await page().getByTestId("hospital-tab-diets").click();
  const diets = page().getByTestId("reg-diets");
  const form = diets.getByTestId("reg-diets-new");
  // The admission and its patient are picked by name.
  await form.locator("[name=admissionIdSearch]").fill("");
  await form.getByTestId("picker-admissionId-list").locator(`button[data-id="${admissionId}"]`).click();
  await form.locator("[name=patientIdSearch]").fill("هالة");
  await form.getByTestId("picker-patientId-list").getByRole("button", { name: "هالة سمير" }).click();
  await form.locator("[name=dietTxt]").fill("قليل الملح");
  await form.getByTestId("reg-diets-add").click();
  const row = diets.getByTestId("reg-row").filter({ hasText: "قليل الملح" });
  await row.waitFor(slow);
  await row.locator("select[name=status]").selectOption("Served");
  await row.getByTestId("reg-set-status").click();
  await expect.poll(() => row.getByTestId("reg-status").getAttribute("data-status"), slow).toBe("Served");

  await page().getByTestId("hospital-tab-blood").click();
  const units = page().getByTestId("reg-units");
  await units.getByTestId("reg-units-new").locator("[name=bloodType]").fill("O+");
  await units.getByTestId("reg-units-add").click();
  await expect.poll(() => units.locator("[data-testid=reg-row] td[data-col=code]").allTextContents(), slow).toEqual(["BB-001"]);
});

it("sets a doctor's capacity and reads it back with the day's bookings", async () => {
  const doctor = await suite.created("/v1/accounts", { txt: "د. سلمى", type: 0 });
  await chooseMenuEntry(page(), ["services", "services-reception"], "doctor-schedule");
  const screen = page().getByTestId("doctor-schedule");
  await screen.locator("[name=doctorIdSearch]").fill("سلمى");
  await screen.getByTestId("picker-doctorId-list").locator(`button[data-id="${doctor}"]`).click();
  await screen.getByTestId("sched-show").click();
  await expect.poll(() => screen.getByTestId("sched-current").textContent(), slow).toBe("1 / 15");
  await screen.locator("[name=maxPerSlot]").fill("2");
  await screen.locator("[name=slotMinutes]").fill("20");
  await screen.getByTestId("sched-save").click();
  await screen.getByTestId("sched-saved").waitFor(slow);
  await expect.poll(() => screen.getByTestId("sched-current").textContent(), slow).toBe("2 / 20");
  await screen.getByTestId("sched-empty").waitFor(slow);
});
