import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { Row } from "./ListScreen";
import { DetailFrame, DocAction, DocumentState, DraftSteps, EditorFrame, LineColumn, LineGrid } from "./documentEditor";

// The detail's buttons as they stand, by the end of their test ids.
function buttonsOf(doc: Row, steps: DraftSteps, actions?: DocAction[]): string[] {
  const state = { doc, failure: null, busy: false, edit: { editing: false, open: () => undefined, editor: {} } } as unknown as DocumentState;
  const html = renderToStaticMarkup(createElement(DetailFrame, { prefix: "doc", state, title: "", actions, steps, closeLabel: "x.close", onClose: () => undefined, children: null }));
  return [...html.matchAll(/data-testid="doc-([a-z-]+)"/g)].map((m) => m[1]).filter((id) => id !== "detail");
}

describe("a detail's draft steps", () => {
  const cases: { name: string; doc: Row; steps: DraftSteps; want: string[] }[] = [
    { name: "a draft is posted, cancelled and edited", doc: { status: "Draft" }, steps: { texts: "x", answer: "reply", cancel: "x.cancel" }, want: ["post", "cancel", "edit", "close"] },
    { name: "a kind that cancels no draft shows no cancel", doc: { status: "Draft" }, steps: { texts: "x", answer: "reread" }, want: ["post", "edit", "close"] },
    { name: "a posted document is only unposted", doc: { status: "Posted" }, steps: { texts: "x", answer: "reply", cancel: "x.cancel" }, want: ["unpost", "close"] },
    { name: "a cancelled one takes no step", doc: { status: "Cancelled" }, steps: { texts: "x", answer: "reply", cancel: "x.cancel" }, want: ["close"] },
    { name: "a kind not posted here only edits its drafts", doc: { status: "Draft" }, steps: { texts: "x", answer: "reply", cancel: "x.cancel", posts: false }, want: ["edit", "close"] },
    { name: "nor unposts what is posted", doc: { status: "Posted" }, steps: { texts: "x", answer: "reply", posts: false }, want: ["close"] },
    // A journal of a document is no manual draft, whatever its status says.
    { name: "the kind's own word wins over the status", doc: { status: "Draft" }, steps: { texts: "x", answer: "reread", draft: false, posted: false }, want: ["close"] },
  ];
  it.each(cases)("$name", ({ doc, steps, want }) => {
    expect(buttonsOf(doc, steps)).toEqual(want);
  });

  it("puts the kind's own steps ahead of the draft steps", () => {
    const confirm: DocAction = { id: "confirm", label: "x.confirm", show: true, run: () => undefined };
    expect(buttonsOf({ status: "Draft" }, { texts: "x", answer: "reply", posts: false }, [confirm])).toEqual(["confirm", "edit", "close"]);
  });
});

interface Line {
  name: string;
  qty: string;
}

const columns: LineColumn<Line>[] = [
  { name: "name", label: "x.name", type: "own", cell: (l) => l.name },
  { name: "qty", label: "x.qty", type: "amount" },
];
const lines: Line[] = [
  { name: "A", qty: "1" },
  { name: "B", qty: "2" },
];

function editorHtml(grid: Partial<Parameters<typeof LineGrid<Line>>[0]>): string {
  const child = createElement(LineGrid<Line>, { columns, lines, setLines: () => undefined, ...grid });
  return renderToStaticMarkup(createElement(EditorFrame, { name: "kind", titles: "kindTexts.order", doc: null, saving: { failure: null, busy: false }, onSubmit: () => undefined, onCancel: () => undefined, children: child }));
}

describe("the line grid of an editor", () => {
  it("takes its test ids from the editor's name unless it names its own", () => {
    const html = editorHtml({ blank: () => ({ name: "", qty: "" }) });
    expect(html).toContain('data-testid="kind-lines"');
    expect(html).toContain('data-testid="kind-add-line"');
    const own = editorHtml({ testId: "own-lines", addTestId: "own-add", blank: () => ({ name: "", qty: "" }) });
    expect(own).toContain('data-testid="own-lines"');
    expect(own).toContain('data-testid="own-add"');
    expect(own).not.toContain("kind-lines");
  });

  it("gives every line a remove unless the lines are a source's", () => {
    const open = editorHtml({ blank: () => ({ name: "", qty: "" }), minLines: 1 });
    expect(open.match(/<button/g)?.length).toBe(2 + 1 + 2); // two removes, the add, the save and the cancel
    expect(open.match(/<th[ >/]/g)?.length).toBe(columns.length + 1);

    const fixed = editorHtml({ fixed: true, blank: () => ({ name: "", qty: "" }), rowAttrs: (l) => ({ "data-invoice": l.name }) });
    expect(fixed.match(/<button/g)?.length).toBe(2); // only the save and the cancel
    expect(fixed.match(/<th[ >/]/g)?.length).toBe(columns.length);
    expect(fixed).toContain('data-invoice="B"');
    expect(fixed).toContain(`<input type="number" step="any" min="0" name="qty" value="2"/>`);
  });
});
