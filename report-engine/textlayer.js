"use strict";
// Chromium's PDF writer gives each shaped Arabic glyph its text as an
// ActualText span, in logical order. A reader lays the letters of one span
// out left to right across the glyph and then reads the right-to-left line
// from its right end, so a glyph that stands for several letters (a
// ligature such as sheen-reh, lam-alef) came out backwards: "شركة" was
// read as "رشكة", "الإجمالي" as "اإلجمايل". A right-to-left span's text is
// written reversed, so that the reader's reversal restores it.
// The fonts' ToUnicode maps, used by readers that ignore the spans, map the
// shaped glyphs to presentation forms (U+FD0D for sheen-reh); they are
// rewritten to the letters, a ligature's letters reversed in the same way.
const zlib = require("node:zlib");

function isPresentationForm(cp) {
  return (cp >= 0xfb50 && cp <= 0xfdff) || (cp >= 0xfe70 && cp <= 0xfeff);
}

function utf16Hex(str) {
  let out = "";
  for (let i = 0; i < str.length; i++) out += str.charCodeAt(i).toString(16).toUpperCase().padStart(4, "0");
  return out;
}

function fromUtf16Hex(hex) {
  let s = "";
  for (let i = 0; i + 4 <= hex.length; i += 4) s += String.fromCharCode(parseInt(hex.slice(i, i + 4), 16));
  return s;
}

const reversed = (str) => Array.from(str).reverse().join("");

// The text of one glyph of a shaped right-to-left run as its map entry:
// presentation forms become their letters, several letters reversed.
function glyphMapText(str) {
  if (!Array.from(str).some((c) => isPresentationForm(c.codePointAt(0)))) return str;
  const letters = Array.from(str.normalize("NFKC")).filter((c) => c !== " ");
  return letters.length === 0 ? str : reversed(letters.join(""));
}

// One ToUnicode CMap rewritten; null when nothing in it changes.
function fixCMap(cmap) {
  let changed = false;
  const entry = (code, dst) => {
    const src = fromUtf16Hex(dst);
    const out = glyphMapText(src);
    if (out !== src) changed = true;
    return `<${code}> <${utf16Hex(out)}>`;
  };
  let text = cmap.replace(/beginbfchar([\s\S]*?)endbfchar/g, (all, body) => {
    const hexes = [...body.matchAll(/<([0-9A-Fa-f]+)>/g)].map((m) => m[1]);
    const lines = [];
    for (let i = 0; i + 1 < hexes.length; i += 2) lines.push(entry(hexes[i], hexes[i + 1]));
    return `beginbfchar\n${lines.join("\n")}\nendbfchar`;
  });
  // A range onto consecutive presentation forms: their letters are not
  // consecutive, so the range becomes single entries.
  const extra = [];
  text = text.replace(/(\d+)\s+beginbfrange([\s\S]*?)endbfrange/g, (all, n, body) => {
    const kept = [];
    for (const line of body.split(/\r?\n/).map((l) => l.trim()).filter(Boolean)) {
      const m = /^<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]+)>\s*<([0-9A-Fa-f]{4})>$/.exec(line);
      if (!m || !isPresentationForm(parseInt(m[3], 16))) {
        kept.push(line);
        continue;
      }
      const lo = parseInt(m[1], 16), hi = parseInt(m[2], 16), first = parseInt(m[3], 16);
      for (let c = lo; c <= hi; c++) {
        extra.push(entry(c.toString(16).toUpperCase().padStart(m[1].length, "0"), utf16Hex(String.fromCharCode(first + c - lo))));
      }
      changed = true;
    }
    return kept.length ? `${kept.length} beginbfrange\n${kept.join("\n")}\nendbfrange` : "";
  });
  for (let i = 0; i < extra.length; i += 100) {
    const chunk = extra.slice(i, i + 100);
    text = text.replace(/endcmap/, `${chunk.length} beginbfchar\n${chunk.join("\n")}\nendbfchar\nendcmap`);
  }
  return changed ? text : null;
}

const RTL = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]/;

// One content stream with its right-to-left spans of several letters
// turned around; null when it has none.
function fixContent(content) {
  let changed = false;
  const out = content.replace(/\/ActualText\s*<FEFF([0-9A-Fa-f]*)>/g, (tok, hex) => {
    if (hex.length <= 4) return tok;
    const text = fromUtf16Hex(hex);
    if (!RTL.test(text)) return tok;
    const turned = reversed(text);
    if (turned === text) return tok;
    changed = true;
    return `/ActualText <FEFF${utf16Hex(turned)}>`;
  });
  const apart = out.replace(MARKED_SPAN, (all, head, hex, body) => {
    const letters = Array.from(fromUtf16Hex(hex));
    if (!letters.some((c) => MARK.test(c)) || letters.filter((c) => !MARK.test(c)).length !== 1) return all;
    const turned = baseFirst(body);
    if (turned === null) return all;
    changed = true;
    return `${head}${turned}`;
  });
  return changed ? apart : null;
}

// A letter with its vowel marks is one span of several glyphs, the marks
// drawn first (a shaped right-to-left cluster is in visual order). A reader
// places the span's text from the first glyph's origin to the last glyph's
// end, so the word showed a gap at the mark and came out split ("طُ بع").
// The span keeps the base letter alone with the whole text; the marks are
// drawn after it, in a span of no text, at the same places.
const MARK = /[\u064b-\u065f\u0670\u06d6-\u06ed\u08d3-\u08ff]/;
const MARKED_SPAN = /(\/ActualText\s*<FEFF([0-9A-Fa-f]{8,})>\s*>>\s*BDC\s)([\s\S]*?)EMC/g;
const GLYPH = /^(?:(-?[0-9.]+)\s+(-?[0-9.]+)\s+Td\s*)?(<[0-9A-Fa-f]+>)\s*Tj\s*/;
const STATE = /^(?:\/\w+\s+[0-9.]+\s+Tf|(?:-?[0-9.]+\s+){6}Tm)\s*/;
const fmt = (v) => String(Math.round(v * 1e6) / 1e6);

function baseFirst(body) {
  let rest = body;
  let state = "";
  for (let m; (m = STATE.exec(rest)); rest = rest.slice(m[0].length)) state += m[0];
  const glyphs = [];
  for (let m; (m = GLYPH.exec(rest)); rest = rest.slice(m[0].length)) glyphs.push({ dx: Number(m[1] ?? 0), dy: Number(m[2] ?? 0), code: m[3] });
  if (rest.trim() !== "" || glyphs.length < 2) return null;
  // Where each glyph stands, from the line start the span begins at.
  let x = 0, y = 0;
  const at = glyphs.map((g) => ({ ...g, x: (x += g.dx), y: (y += g.dy) }));
  const base = at[at.length - 1];
  const move = (from, to) => (to.x === from.x && to.y === from.y ? "" : `${fmt(to.x - from.x)} ${fmt(to.y - from.y)} Td `);
  const origin = { x: 0, y: 0 };
  let out = `${state}${move(origin, base)}${base.code} Tj\nEMC\n/Span<</ActualText <FEFF> >> BDC\n`;
  let from = base;
  for (const g of at.slice(0, -1)) {
    out += `${move(from, g)}${g.code} Tj\n`;
    from = g;
  }
  return `${out}${move(from, base)}\nEMC`;
}

// The end of a dictionary that starts at i ("<<"), strings skipped.
function dictEnd(s, i) {
  let depth = 0;
  while (i < s.length) {
    const c = s[i];
    if (c === "(") {
      let paren = 1;
      i++;
      while (i < s.length && paren > 0) {
        if (s[i] === "\\") i++;
        else if (s[i] === "(") paren++;
        else if (s[i] === ")") paren--;
        i++;
      }
      continue;
    }
    if (c === "<" && s[i + 1] === "<") {
      depth++;
      i += 2;
      continue;
    }
    if (c === ">" && s[i + 1] === ">") {
      depth--;
      i += 2;
      if (depth === 0) return i;
      continue;
    }
    i++;
  }
  return -1;
}

// The PDF with its text layer fixed. A PDF it cannot read (no classic
// cross-reference table, an indirect stream length) comes back unchanged.
function fixTextLayer(pdf) {
  const s = pdf.toString("latin1");
  const sx = /startxref\s+(\d+)\s+%%EOF\s*$/.exec(s);
  if (!sx) return pdf;
  const xrefAt = Number(sx[1]);
  if (s.slice(xrefAt, xrefAt + 4) !== "xref") return pdf;
  const trailerAt = s.indexOf("trailer", xrefAt);
  if (trailerAt < 0) return pdf;
  const offsets = [];
  for (const m of s.slice(xrefAt, trailerAt).matchAll(/^(\d{10}) (\d{5}) n/gm)) offsets.push(Number(m[1]));
  const toUnicode = new Set([...s.matchAll(/\/ToUnicode\s+(\d+)\s+0\s+R/g)].map((m) => Number(m[1])));

  const edits = [];
  for (const at of offsets) {
    const head = /^(\d+) \d+ obj\s*/.exec(s.slice(at, at + 40));
    if (!head) return pdf;
    const dictAt = at + head[0].length;
    if (s.slice(dictAt, dictAt + 2) !== "<<") continue;
    const end = dictEnd(s, dictAt);
    if (end < 0) return pdf;
    const stream = /^\s*stream(\r\n|\n)/.exec(s.slice(end, end + 12));
    if (!stream) continue;
    const dict = s.slice(dictAt, end);
    const len = /\/Length\s+(\d+)(\s+\d+\s+R)?/.exec(dict);
    if (!len || len[2]) return pdf;
    const filter = /\/Filter\s*(\/\w+|\[)/.exec(dict);
    if (filter && filter[1] !== "/FlateDecode") continue;
    if (/\/Subtype\s*\/Image|\/Length1/.test(dict)) continue;
    const dataAt = end + stream[0].length;
    let text;
    try {
      const raw = pdf.subarray(dataAt, dataAt + Number(len[1]));
      text = (filter ? zlib.inflateSync(raw) : raw).toString("latin1");
    } catch {
      continue;
    }
    const fixed = toUnicode.has(Number(head[1])) ? fixCMap(text) : text.includes("/ActualText") ? fixContent(text) : null;
    if (fixed === null) continue;
    const body = filter ? zlib.deflateSync(Buffer.from(fixed, "latin1")) : Buffer.from(fixed, "latin1");
    const newDict = dict.replace(/\/Length\s+\d+/, `/Length ${body.length}`);
    edits.push({ start: dictAt, end: dataAt + Number(len[1]), bytes: Buffer.concat([Buffer.from(newDict + stream[0].replace(/^\s*/, " "), "latin1"), body]) });
  }
  if (edits.length === 0) return pdf;
  edits.sort((a, b) => a.start - b.start);
  const moved = (offset) => offset + edits.filter((e) => e.end <= offset).reduce((a, e) => a + e.bytes.length - (e.end - e.start), 0);

  const parts = [];
  let at = 0;
  for (const e of edits) {
    parts.push(pdf.subarray(at, e.start), e.bytes);
    at = e.end;
  }
  parts.push(pdf.subarray(at, xrefAt));
  const body = Buffer.concat(parts);
  const xref = s.slice(xrefAt, sx.index).replace(/^(\d{10}) (\d{5}) n/gm, (all, off, gen) => `${String(moved(Number(off))).padStart(10, "0")} ${gen} n`);
  return Buffer.concat([body, Buffer.from(`${xref}startxref\n${body.length}\n%%EOF\n`, "latin1")]);
}

module.exports = { fixTextLayer, fixCMap, fixContent, glyphMapText };
