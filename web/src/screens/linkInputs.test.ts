import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// Every module a screen of the registry is built from, read as source: a
// link between records is chosen by name (a picker), never typed as an
// internal number.
const HERE = __dirname;

function localImports(file: string, text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/(?:from\s+|import\()\s*"(\.{1,2}\/[^"]+)"/g)) {
    const base = resolve(dirname(file), m[1]);
    for (const ext of [".tsx", ".ts"]) {
      try {
        readFileSync(base + ext);
        out.push(base + ext);
        break;
      } catch {
        // not this extension
      }
    }
  }
  return out;
}

function screenModules(): Map<string, string> {
  const seen = new Map<string, string>();
  const todo = [join(HERE, "registry.ts")];
  while (todo.length) {
    const file = todo.pop()!;
    if (seen.has(file) || /\.test\.ts$/.test(file) || !file.includes("/src/")) continue;
    const text = readFileSync(file, "utf8");
    seen.set(file, text);
    todo.push(...localImports(file, text));
  }
  return seen;
}

// Names that hold true numbers though they end like a link.
const TRUE_NUMBERS = new Set<string>([]);
// A name that names a link: an id, or a record kind chosen by number.
const LINK = /(Id|Ids)$|^(branch|warehouse|account|parent|employee|doctor|patient|room|item|service|printer|country|department|role|keeper)(Filter)?$/;
const isLink = (name: string) => LINK.test(name) && !TRUE_NUMBERS.has(name);

// A field declared on one line: { key: "x", ..., kind: "id" | "number" }
// without a control of its own.
function typedFields(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/\{\s*key:\s*"(\w+)"[^{}\n]*\}/g)) {
    const decl = m[0];
    if (!/kind:\s*"(id|number)"/.test(decl) || /control:/.test(decl)) continue;
    out.push(m[1]);
  }
  // A helper that makes an id field ("id(key, label)") with no control.
  for (const m of text.matchAll(/^\s*id\("(\w+)",[^)]*\),?\s*$/gm)) out.push(m[1]);
  return out;
}

// An <input> of type number whose name is a link.
function numberInputs(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/<input\b[^>]*>/gs)) {
    const tag = m[0];
    if (!/type=(?:"number"|\{[^}]*"number")/.test(tag)) continue;
    const name = /name=(?:"([^"]+)"|\{`([^`]+)`\}|\{(\w+)\})/.exec(tag);
    const text = name ? (name[1] ?? name[2] ?? name[3]) : "";
    const last =
      text
        .split(/[.\-$}{]+/)
        .filter(Boolean)
        .pop() ?? "";
    if (isLink(last)) out.push(text);
  }
  // Register fields typed as numbers: { name: "x", numeric: true }.
  for (const m of text.matchAll(/\{\s*name:\s*"(\w+)",\s*numeric:\s*true\s*\}/g)) if (isLink(m[1])) out.push(m[1]);
  return out;
}

describe("links are picked by name", () => {
  const modules = screenModules();

  it("reads the registry's screens", () => {
    expect(modules.size).toBeGreaterThan(40);
  });

  it.each([
    ["a field declared as an id or number", typedFields],
    ["a number input", numberInputs],
  ] as const)("finds no link typed as %s", (_what, find) => {
    const found: string[] = [];
    for (const [file, text] of modules) for (const name of find(text).filter((n) => isLink(n.replace(/.*[.-]/, "")) || isLink(n))) found.push(`${file.slice(file.indexOf("/src/") + 1)}: ${name}`);
    expect(found).toEqual([]);
  });

  it("tells a link from a true number", () => {
    const cases: [string, boolean][] = [
      ["roleId", true],
      ["technicianWarehouseId", true],
      ["branchFilter", true],
      ["parent", true],
      ["qty", false],
      ["sortOrder", false],
      ["maxPerSlot", false],
      ["guests", false],
    ];
    for (const [name, link] of cases) expect(isLink(name), name).toBe(link);
  });
});
