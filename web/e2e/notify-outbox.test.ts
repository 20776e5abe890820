// The hospital's notifications tab against the real server and a stand-in
// messaging gateway on a free loopback port: the gateway is set, a message
// queued and sent at once; the row shows "Sent" and the gateway received
// it once, with the token and the message's one delivery key.
import { createServer, IncomingMessage, Server as HttpServer } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, expect, it } from "vitest";
import { staffedSuite } from "./staffed";
import { chooseMenuEntry } from "./support";
import { seedCalls } from "./seed";

interface Received {
  auth: string;
  key: string;
  body: string;
}

const received: Received[] = [];
let gateway: HttpServer;
let gatewayUrl = "";

beforeAll(async () => {
  gateway = createServer((req: IncomingMessage, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      received.push({ auth: String(req.headers.authorization ?? ""), key: String(req.headers["idempotency-key"] ?? ""), body });
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end("{}");
    });
  });
  await new Promise<void>((done) => gateway.listen(0, "127.0.0.1", done));
  gatewayUrl = `http://127.0.0.1:${(gateway.address() as AddressInfo).port}/send`;
});

afterAll(() => new Promise<void>((done) => gateway.close(() => done())));

// The hospital's screens belong to the hospital activity.
const suite = staffedSuite(async ({ api }) => {
  await seedCalls(api).send("/v1/install/system-activity", { systemActivity: "hospital" }, "PUT");
});

const slow = { timeout: 15000 };
const page = () => suite.page;

it("sets the gateway, queues a message and sends it once", async () => {
  await chooseMenuEntry(page(), ["services", "services-hospital"], "hospital-advanced");
  const tab = page().getByTestId("notify-tab");
  const gw = tab.getByTestId("notify-gateway");
  await gw.waitFor(slow);
  await gw.locator("[name=url]").fill(gatewayUrl);
  await gw.locator("[name=token]").fill("gw-token-1");
  await gw.getByTestId("notify-gateway-save").click();
  await tab.getByTestId("notify-gateway-saved").waitFor(slow);

  const form = tab.getByTestId("notify-new");
  await form.locator("[name=toAddress]").fill("+201000");
  await form.locator("[name=bodyTxt]").fill("Your appointment <today>");
  await form.getByTestId("notify-queue").click();
  const row = tab.getByTestId("notify-row").filter({ hasText: "+201000" });
  await expect.poll(() => row.getAttribute("data-status"), slow).toBe("Queued");

  await tab.getByTestId("notify-process").click();
  await expect.poll(() => row.getAttribute("data-status"), slow).toBe("Sent");
  expect(await tab.getByTestId("notify-processed").textContent()).toContain("1");
  expect(received).toHaveLength(1);
  expect(received[0].auth).toBe("Bearer gw-token-1");
  expect(received[0].key).toMatch(/^[0-9a-f]{32}$/);
  expect(received[0].body).toBe('{"body":"Your appointment \\u003ctoday\\u003e","channel":"SMS","to":"+201000"}');
});
