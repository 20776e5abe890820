// The doctor's exam screens against the real server: a Waiting booking of
// today is in the doctor's queue; its exam gets vital signs, a drug and an
// uploaded attachment, and saved as done it leaves the queue for the
// completed list. A report holding a script and an image with an onerror
// handler shows its text and runs nothing, on the exam and in the list.
import { expect, it } from "vitest";
import type { Locator } from "playwright-core";
import { attachFile } from "./listUi";
import { seedCalls } from "./seed";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";

let booking = 0;

const suite = staffedSuite(async ({ api }) => {
  const { send, id } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
  const department = id(await send("/v1/departments", { txt: "العيادة", queueLetter: "A", showInBooking: true }));
  const doctor = id(await send("/v1/accounts", { type: 0, txt: "د. سلمى", showInReception: true }));
  const patient = id(await send("/v1/accounts", { type: 6, txt: "علي حسن عمر" }));
  const service = id(await send("/v1/services", { code: "CONS", txt: "كشف", allDepartments: true, directSalePrice: 100 }));
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, "0");
  booking = id(
    await send("/v1/reception-bookings", {
      patientId: patient,
      departmentId: department,
      doctorId: doctor,
      serviceId: service,
      serviceAmount: 100,
      appointmentAt: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} 10:00`,
      status: "Booked",
    }),
  );
  await send(`/v1/reception-bookings/${booking}/status`, { status: "Waiting" });
});

const slow = { timeout: 15000 };
const page = () => suite.page;
const GROUPS = ["services", "services-reception"];
const screenOf = (entry: string) => page().locator(`[data-testid=screen][data-screen="${entry}"]`);
const field = (scope: Locator, name: string) => scope.locator(`[name="${name}"]`);
const REPORT = `<p>Chest <b>clear</b></p><script>window.__examRan = 1</script><img src="x" onerror="window.__examRan = 2"><a href="javascript:window.__examRan = 3">link</a>`;
const ran = () => page().evaluate(() => (window as unknown as { __examRan?: number }).__examRan ?? 0);

it("lists the Waiting booking in the doctor's queue", async () => {
  await chooseMenuEntry(page(), GROUPS, "doctor-waiting");
  const row = screenOf("doctor-waiting").locator(`[data-testid=exam-waiting-row][data-booking="${booking}"]`);
  await row.waitFor(slow);
  expect(await row.textContent()).toContain("علي حسن عمر");
  expect(await row.textContent()).toContain("A01");
  await row.getByTestId("exam-open").click();
  await screenOf("reception-exam").locator(`[data-testid=exam-form][data-booking="${booking}"]`).waitFor(slow);
});

it("saves vital signs, a drug, an attachment and a report, then done", async () => {
  const form = screenOf("reception-exam").getByTestId("exam-form");
  await form.getByTestId("exam-none").waitFor(slow);
  await field(form, "temp").fill("37.5");
  await field(form, "pulse").fill("80");
  await form.getByTestId("exam-add-drugLines").click();
  await field(form, "drugLines.0.itemTxt").fill("باراسيتامول");
  await field(form, "drugLines.0.doseBody").fill("قرص\nبعد الأكل");
  await field(form, "reportHtml").fill(REPORT);
  const preview = form.getByTestId("exam-report-preview");
  await expect.poll(() => preview.textContent(), slow).toBe("Chest clearlink");
  expect(await preview.locator("script, img, [onerror]").count()).toBe(0);
  expect(await preview.locator("a").getAttribute("href")).toBeNull();
  await form.getByTestId("exam-save").click();
  await form.getByTestId("exam-saved").waitFor(slow);
  await expect.poll(() => form.getAttribute("data-exam"), slow).toMatch(/^\d+$/);
  expect(await field(form, "temp").inputValue()).toBe("37.5");
  expect(await field(form, "drugLines.0.doseBody").inputValue()).toBe("قرص\nبعد الأكل");

  const listed = await attachFile(form.getByTestId("exam-attachments"), "exam-attachments", "صورة الأشعة", "xray.pdf");
  expect(await listed.textContent()).toContain("صورة الأشعة");

  await field(form, "status").selectOption("Done");
  await form.getByTestId("exam-save").click();
  await form.getByTestId("exam-saved").waitFor(slow);
  expect(await ran()).toBe(0);
});

it("takes the booking off the queue and shows it among the completed", async () => {
  await chooseMenuEntry(page(), GROUPS, "doctor-waiting");
  const waiting = screenOf("doctor-waiting");
  await waiting.getByTestId("exam-refresh").click();
  await expect.poll(() => waiting.locator(`[data-testid=exam-waiting-row][data-booking="${booking}"]`).count(), slow).toBe(0);

  await chooseMenuEntry(page(), GROUPS, "reception-exam-completed");
  const done = screenOf("reception-exam-completed");
  const row = done.locator(`[data-testid=exam-completed-row][data-booking="${booking}"]`);
  await row.waitFor(slow);
  await row.click();
  const report = done.getByTestId("exam-detail-report");
  await expect.poll(() => report.textContent(), slow).toBe("Chest clearlink");
  expect(await report.locator("script, img").count()).toBe(0);
  expect(await ran()).toBe(0);
});
