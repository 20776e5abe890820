"use strict";
// The report engine's daemon on 127.0.0.1:QORVAN_REPORT_ENGINE_PORT:
// GET /health, POST /pdf ({"config": ...} -> PDF bytes), POST /shutdown.
// One browser serves every request; QORVAN_REPORT_ENGINE_CONCURRENCY
// renders run at once, and after QORVAN_REPORT_ENGINE_IDLE_EXIT_MS without
// a request the daemon ends (0 or unset: never).
const http = require("node:http");
const { renderPdf, launchBrowser } = require("./render");

const MAX_BODY = 64 << 20;
const port = Number((process.env.QORVAN_REPORT_ENGINE_PORT || "4790").trim()) || 4790;
const concurrency = Math.max(1, Number((process.env.QORVAN_REPORT_ENGINE_CONCURRENCY || "").trim()) || 2);
const idleExitMs = Math.max(0, Number((process.env.QORVAN_REPORT_ENGINE_IDLE_EXIT_MS || "").trim()) || 0);

let browserPromise = null;
function browser() {
  if (!browserPromise) {
    browserPromise = launchBrowser().then((b) => {
      b.on("disconnected", () => { browserPromise = null; });
      return b;
    }, (err) => {
      browserPromise = null;
      throw err;
    });
  }
  return browserPromise;
}

let running = 0;
const waiting = [];
async function withSlot(fn) {
  if (running >= concurrency) await new Promise((resolve) => waiting.push(resolve));
  running++;
  try {
    return await fn();
  } finally {
    running--;
    const next = waiting.shift();
    if (next) next();
  }
}

let idleTimer = null;
function touch() {
  if (!idleExitMs) return;
  if (idleTimer) clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    if (running === 0 && waiting.length === 0) stop(0);
    else touch();
  }, idleExitMs);
  idleTimer.unref();
}

function reply(res, status, body, type) {
  res.writeHead(status, { "Content-Type": type, "Content-Length": Buffer.byteLength(body) });
  res.end(body);
}
function replyError(res, status, message) {
  reply(res, status, JSON.stringify({ error: message }), "application/json");
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY) {
        reject(new Error("request body too large"));
        req.destroy();
        return;
      }
      parts.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    req.on("error", reject);
  });
}

let stopping = false;
async function stop(code) {
  if (stopping) return;
  stopping = true;
  server.close();
  try {
    if (browserPromise) await (await browserPromise).close();
  } catch {
    // the browser is gone already
  }
  process.exit(code);
}

const server = http.createServer(async (req, res) => {
  touch();
  const url = (req.url || "").split("?")[0];
  if (req.method === "GET" && url === "/health") {
    if (stopping) return replyError(res, 503, "stopping");
    return reply(res, 200, JSON.stringify({ status: "ok" }), "application/json");
  }
  if (req.method === "POST" && url === "/shutdown") {
    reply(res, 200, JSON.stringify({ status: "ok" }), "application/json");
    setImmediate(() => stop(0));
    return;
  }
  if (req.method === "POST" && url === "/pdf") {
    let config;
    try {
      const body = JSON.parse(await readBody(req));
      config = body && typeof body === "object" ? body.config : undefined;
    } catch (err) {
      return replyError(res, 400, "invalid request: " + err.message);
    }
    if (!config || typeof config !== "object" || Array.isArray(config)) return replyError(res, 400, "config is required");
    try {
      const pdf = await withSlot(async () => renderPdf(await browser(), config));
      res.writeHead(200, { "Content-Type": "application/pdf", "Content-Length": pdf.length });
      res.end(pdf);
    } catch (err) {
      replyError(res, 500, String(err && err.message ? err.message : err));
    }
    return;
  }
  replyError(res, 404, "not found");
});

server.on("error", (err) => {
  console.error(`report-engine daemon: ${err.message}`);
  process.exit(1);
});
server.listen(port, "127.0.0.1", () => {
  console.log(`report-engine daemon listening on 127.0.0.1:${port} (concurrency ${concurrency})`);
  touch();
});
process.on("SIGTERM", () => stop(0));
