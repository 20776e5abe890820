// The waiting room's board against the real server: the day's Waiting
// patients by department in queue order, the turn to call next, the short
// names and the room. The bookings are written with isql while the server
// is stopped (the embedded engine opens its file alone).
import { execFileSync } from "node:child_process";
import { expect, it } from "vitest";
import { listUi } from "./listUi";
import { staffedSuite } from "./staffed";
import { seedCalls } from "./seed";
import { apiSession, shortName } from "./support";

const today = () => {
  const d = new Date();
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

const suite = staffedSuite({ menus: ["reception-turns"] }, async ({ api, server, install }) => {
  const { send, id } = seedCalls(api);
  await send("/v1/install/system-activity", { systemActivity: "clinics" }, "PUT");
  const lab = id(await send("/v1/departments", { txt: "المختبر", queueLetter: "A", showInBooking: true }));
  const dental = id(await send("/v1/departments", { txt: "الأسنان", code: "2b-dent", showInBooking: true }));
  const doctor = id(await send("/v1/accounts", { type: 0, txt: "د. سلمى", showInReception: true }));
  const ali = id(await send("/v1/accounts", { type: 6, txt: "علي حسن عمر" }));
  const mona = id(await send("/v1/accounts", { type: 6, txt: "منى عادل" }));
  const service = id(await send("/v1/services", { code: "CONS", txt: "كشف", allDepartments: true }));
  await send("/v1/reception-bookings");
  await server.stop();
  const day = today();
  // isql gets the short forms of the names over 31 bytes, as the server's layer writes them.
  const cols = ["PatientAccountId", "DepartmentId", "DoctorAccountId", "ServiceId", "AppointmentAt", "Status", "QueueNo", "IsDeleted"].map((c) => `"${shortName(`receptionBooking${c}`)}"`).join(", ");
  const row = (patient: number, dept: number, at: string, status: string, queue: number) => `INSERT INTO "receptionBooking" (${cols}) VALUES (${patient}, ${dept}, ${doctor}, ${service}, '${day} ${at}', '${status}', ${queue}, FALSE);`;
  const sql = [row(ali, lab, "10:00:00", "Waiting", 2), row(mona, lab, "09:00:00", "Waiting", 1), row(mona, dental, "09:30:00", "Waiting", 4), row(ali, lab, "11:00:00", "Done", 3), "COMMIT;"].join("\n");
  execFileSync("isql-fb", ["-q", "-user", "SYSDBA", "-password", "embedded", install.main], { input: sql });
  await server.start();
  seeded = { lab, doctor, service, patient: ali };
});

let seeded = { lab: 0, doctor: 0, service: 0, patient: 0 };

const page = () => suite.page;

it("shows the day's Waiting patients by department in queue order with the next turn", async () => {
  const ui = listUi(page());
  await ui.chooseEntry(["services", "services-reception"], "reception-turns");
  const board = page().getByTestId("reception-turns");
  const groups = board.getByTestId("turns-group");
  await expect.poll(() => groups.count(), { timeout: 15000 }).toBe(2);
  const first = groups.nth(0);
  expect(await first.getByTestId("turns-next").textContent()).toContain("A01");
  expect(await first.getByTestId("turns-queue").allTextContents()).toEqual(["A01", "A02"]);
  expect(await first.getByTestId("turns-patient").allTextContents()).toEqual(["منى عادل", "علي حسن"]);
  const second = groups.nth(1);
  expect(await second.getByTestId("turns-queue").allTextContents()).toEqual(["B04"]);
  // The Done booking is not on the board.
  expect(await board.getByTestId("turns-item").count()).toBe(3);
});

it("shows a new Waiting booking at the next refresh", async () => {
  const board = page().getByTestId("reception-turns");
  const api = await apiSession(suite.server, suite.install, "clerk", "clerk-pass");
  const res = await api("/v1/reception-bookings", {
    method: "POST",
    body: JSON.stringify({
      patientId: seeded.patient,
      departmentId: seeded.lab,
      doctorId: seeded.doctor,
      serviceId: seeded.service,
      appointmentAt: `${today()} 23:30`,
      status: "Waiting",
    }),
  });
  expect(res.status, await res.clone().text()).toBe(200);
  await board.getByTestId("turns-refresh").click();
  const first = board.getByTestId("turns-group").nth(0);
  await expect.poll(() => first.getByTestId("turns-queue").allTextContents(), { timeout: 15000 }).toEqual(["A01", "A02", "A04"]);
});
