// A PDF report against the real server and our report engine on Debian's
// chromium: the signed-in page posts a report configuration as the
// client's PDF request does (bearer token, JSON body, a file name), and the
// Arabic PDF is saved under that name, A5, with the Cairo font embedded.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { freePort } from "./support";

const ENGINE = resolve(dirname(fileURLToPath(import.meta.url)), "../../report-engine");
const port = await freePort();
const suite = staffedSuite(undefined, undefined, { QORVAN_REPORT_ENGINE_ROOT: ENGINE, QORVAN_REPORT_ENGINE_PORT: String(port) });
const out = mkdtempSync(join(tmpdir(), "qorvan-report-pdf-e2e-"));

afterAll(async () => {
  // The daemon outlives the server: stop it.
  await fetch(`http://127.0.0.1:${port}/shutdown`, { method: "POST" }).catch(() => undefined);
  rmSync(out, { recursive: true, force: true });
});

const config = {
  meta: { title: "تقرير المبيعات" },
  pageSize: "A5",
  table: {
    columns: [
      { key: "code", label: "الرمز" },
      { key: "name", label: "الصنف" },
      { key: "amount", label: "المبلغ" },
    ],
    rows: Array.from({ length: 12 }, (_, i) => ({ code: `C-${101 + i}`, name: `صنف ${i + 1}`, amount: `${(i + 1) * 10}.50` })),
  },
};

it("downloads the Arabic PDF of a configuration with its file name", async () => {
  const page = suite.page;
  const download = page.waitForEvent("download", { timeout: 60_000 });
  const status = await page.evaluate(
    async ({ base, config }) => {
      const session = JSON.parse(sessionStorage.getItem("qorvan.auth.session") ?? "{}");
      const res = await fetch(`${base}/v1/reports/engine/pdf`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Accept: "application/json", Authorization: `Bearer ${session.token}` },
        body: JSON.stringify({ config, fileName: "sales-report", locale: "ar" }),
      });
      if (!res.ok) return `${res.status} ${await res.text()}`;
      // Across origins the reply's Content-Disposition is not exposed: the
      // page then names the file as it asked.
      const name = /filename="([^"]*)"/.exec(res.headers.get("Content-Disposition") ?? "")?.[1] ?? "sales-report.pdf";
      const a = document.createElement("a");
      a.href = URL.createObjectURL(await res.blob());
      a.download = name;
      document.body.append(a);
      a.click();
      a.remove();
      return `${res.status} ${res.headers.get("Content-Type")}`;
    },
    { base: suite.server.base, config },
  );
  expect(status).toBe("200 application/pdf");
  const file = await download;
  expect(file.suggestedFilename()).toBe("sales-report.pdf");
  const saved = join(out, file.suggestedFilename());
  await file.saveAs(saved);
  expect(readFileSync(saved).subarray(0, 4).toString()).toBe("%PDF");
  expect(execFileSync("pdfinfo", [saved]).toString()).toMatch(/\(A5\)/);
  expect(execFileSync("pdffonts", [saved]).toString()).toMatch(/Cairo/);
}, 90_000);
