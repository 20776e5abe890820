import { KeyboardEvent, useLayoutEffect, useRef } from "react";
import { fieldsIn, focusAfter, focusField, isField, MODAL, plain } from "./focus";

// The keyboard in a grid of document lines: Enter goes to the next cell and
// never saves the form; past the last cell it adds a line where the grid
// adds them (a line typed in, not a blank one), else goes where the lines
// come from (the field marked data-line-source: the item search) or past
// the grid. A line just added takes the focus: one added by the grid on its
// first cell, one that came from elsewhere (an item picked, a barcode) on
// its quantity.

const home = (table: Element): ParentNode => table.closest(MODAL) ?? table.closest("form, section") ?? document;

// Whether a line holds something typed (a blank line does not).
const filled = (row: Element) => Array.from(row.querySelectorAll<HTMLInputElement>("input")).some((i) => !["checkbox", "radio", "hidden"].includes(i.type) && i.value !== "");

export function useLineKeys(count: number, add?: () => void, pastEnd?: () => void) {
  const ref = useRef<HTMLTableElement>(null);
  const own = useRef(false);
  const seen = useRef(count);
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = count;
    const table = ref.current;
    const by = own.current;
    own.current = false;
    if (!table || count !== before + 1) return;
    // Only while the user works here: a line that arrives while the focus
    // is elsewhere leaves it there.
    const active = document.activeElement;
    if (active && active !== document.body && !(home(table) as Node).contains(active)) return;
    const row = table.querySelector(`tbody tr[data-line="${count - 1}"]`);
    if (!row) return;
    const target = (!by && row.querySelector<HTMLElement>('[name="qty"]')) || fieldsIn(row)[0];
    if (target) focusField(target);
  }, [count]);

  const onKeyDown = (e: KeyboardEvent<HTMLTableElement>) => {
    const body = e.currentTarget.tBodies[0];
    const cell = e.target;
    if (e.key !== "Enter" || e.defaultPrevented || !plain(e) || !isField(cell) || cell instanceof HTMLTextAreaElement || !body?.contains(cell)) return;
    e.preventDefault();
    const cells = fieldsIn(body);
    const at = cells.indexOf(cell);
    if (at >= 0 && at < cells.length - 1) return focusField(cells[at + 1]);
    if (pastEnd) return pastEnd();
    const row = cell.closest("tr");
    if (add && row && filled(row)) {
      own.current = true;
      return add();
    }
    const source = add ? null : home(e.currentTarget).querySelector<HTMLElement>("[data-line-source]");
    if (source) focusField(source);
    else focusAfter(e.currentTarget, true);
  };

  const addLine =
    add &&
    (() => {
      own.current = true;
      add();
    });
  return { ref, onKeyDown, addLine };
}
