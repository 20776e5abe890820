// Exam report templates against the real server: a new database lists the
// three seeded reports; a template whose HTML carries a script and a
// placeholder is previewed from a sandboxed frame, and printed from a
// patient's exam: the name shown escaped, the script never run; the exam's
// ICD code picked and kept by its save.
import { expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { seedCalls } from "./seed";

let booking = 0;
// A patient's name that is markup, shown as text by the report.
const PATIENT = '<i id="inj">Ali</i> & Co';

const suite = staffedSuite(async ({ api }) => {
  const { send, id } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
  const department = id(await send("/v1/departments", { txt: "العيادة", queueLetter: "A", showInBooking: true }));
  const doctor = id(await send("/v1/accounts", { type: 0, txt: "د. سلمى", showInReception: true }));
  const patient = id(await send("/v1/accounts", { type: 6, txt: PATIENT }));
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
  await send("/v1/icd-codes", { code: "J45", txt: "Asthma" });
});

const slow = { timeout: 15000 };
const page = () => suite.page;

it("previews a template from a sandboxed frame: the name escaped, no script run", async () => {
  await chooseMenuEntry(page(), ["services", "services-exam-setup"], "exam-report-templates");
  const screen = page().getByTestId("exam-report-templates");
  // A new database lists the three seeded reports (its first list makes the
  // table and the seeds, slow on a loaded machine).
  await expect.poll(() => screen.getByTestId("tpl-row").count(), { timeout: 45000 }).toBe(3);
  await screen.getByTestId("tpl-new").click();
  const editor = screen.getByTestId("tpl-editor");
  await editor.locator("[name=txt]").fill("Unsafe report");
  await editor.locator("[name=html]").fill('<img src=x onerror="window.__x=1;parent.__x=1"><p id="who">{{patientName}}</p>');
  await editor.getByTestId("tpl-save").click();
  await expect.poll(() => screen.getByTestId("tpl-row").count(), slow).toBe(4);

  await screen.getByTestId("tpl-preview").locator("[name=patientName]").fill('<b id="bold">Ali</b> & Co');
  const frame = page().frameLocator("iframe[data-testid=tpl-frame]");
  await expect.poll(() => frame.locator("#who").textContent(), slow).toBe('<b id="bold">Ali</b> & Co');
  expect(await frame.locator("#bold").count()).toBe(0);
  expect(await screen.locator("iframe[data-testid=tpl-frame]").getAttribute("sandbox")).not.toContain("allow-scripts");
  await page().waitForTimeout(300);
  expect(await page().evaluate(() => (window as unknown as { __x?: number }).__x)).toBeUndefined();
});

it("prints the template from the patient's exam with the name escaped, and keeps the exam's ICD code", async () => {
  await chooseMenuEntry(page(), ["services", "services-reception"], "reception-exam");
  const exam = page().locator('[data-testid=screen][data-screen="reception-exam"]');
  // The booking is found in the bookings list, not typed as its id.
  await exam.locator("[name=bookingIdSearch]").fill("");
  await exam.getByTestId("picker-bookingId-list").locator(`button[data-id="${booking}"]`).click();
  await exam.getByTestId("exam-open-booking").click();
  const form = exam.getByTestId("exam-form");
  await form.waitFor(slow);

  const print = form.getByTestId("exam-report-print");
  await expect.poll(() => print.locator("select[name=reportTemplate] option").count(), slow).toBe(4);
  await print.locator("select[name=reportTemplate]").selectOption({ label: "Unsafe report" });
  const frame = page().frameLocator("iframe[data-testid=exam-report-frame]");
  await expect.poll(() => frame.locator("#who").textContent(), slow).toBe(PATIENT);
  expect(await frame.locator("#inj").count()).toBe(0);
  await page().waitForTimeout(300);
  expect(await page().evaluate(() => (window as unknown as { __x?: number }).__x)).toBeUndefined();

  const picker = form.getByTestId("icd-picker");
  await picker.locator("[name=icdSearch]").fill("asth");
  await picker.getByTestId("icd-options").getByRole("button", { name: "J45 Asthma" }).click();
  await form.getByTestId("exam-save").click();
  await form.getByTestId("exam-saved").waitFor(slow);
  await expect.poll(() => picker.getByTestId("icd-chosen").locator("li").allTextContents(), slow).toEqual([expect.stringContaining("J45 Asthma")]);
});
