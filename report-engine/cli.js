#!/usr/bin/env node
"use strict";
// One report: cli.js --stdin --output <file> reads the configuration JSON
// on standard input and writes the PDF to the file. Failures go to standard
// error with exit status 1; with CLI_JSON=1 a success also prints
// {"ok":true,"output":...,"bytes":n} on standard output.
const fs = require("node:fs");
const { renderPdf, launchBrowser } = require("./render");

function args(argv) {
  const a = { stdin: false, output: "" };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--stdin") a.stdin = true;
    else if (argv[i] === "--output") a.output = argv[++i] || "";
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!a.stdin) throw new Error("--stdin is required");
  if (!a.output) throw new Error("--output <file> is required");
  return a;
}

async function main() {
  const a = args(process.argv.slice(2));
  const input = fs.readFileSync(0, "utf8");
  const config = JSON.parse(input);
  if (!config || typeof config !== "object" || Array.isArray(config)) throw new Error("config must be a JSON object");
  const browser = await launchBrowser();
  try {
    const pdf = await renderPdf(browser, config);
    fs.writeFileSync(a.output, pdf);
    if (process.env.CLI_JSON === "1") process.stdout.write(JSON.stringify({ ok: true, output: a.output, bytes: pdf.length }) + "\n");
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  process.stderr.write(String(err && err.message ? err.message : err) + "\n");
  process.exit(1);
});
