import type { KeyboardEvent } from "react";

// Where the keyboard's focus may go, and the moves of focus a keyboard user
// expects after a pick, an added line or a dialog.

export const MODAL = '[role="dialog"][aria-modal="true"]';
const TABBABLE = 'a[href], button, input:not([type="hidden"]), select, textarea, summary, [contenteditable="true"], [tabindex]';
const FIELD = 'input:not([type="hidden"]):not([type="button"]):not([type="submit"]):not([type="reset"]), select, textarea';

function usable(el: Element): el is HTMLElement {
  const h = el as HTMLElement;
  if (h.tabIndex < 0 || h.matches(":disabled") || h.closest("[inert]")) return false;
  return h.getClientRects().length > 0 && getComputedStyle(h).visibility !== "hidden";
}

// What Tab stops at inside scope, in document order.
export const tabbables = (scope: ParentNode): HTMLElement[] => Array.from(scope.querySelectorAll(TABBABLE)).filter(usable);

// The fields a user types in or chooses from (read-only ones left out).
export const fieldsIn = (scope: ParentNode): HTMLElement[] =>
  Array.from(scope.querySelectorAll(FIELD))
    .filter(usable)
    .filter((el) => !(el as HTMLInputElement).readOnly);

export const isField = (el: EventTarget | null): el is HTMLElement => el instanceof HTMLElement && el.matches(FIELD);

// The dialog on top: the last one open (a nested one comes after its own).
export function topModal(): HTMLElement | null {
  const open = Array.from(document.querySelectorAll<HTMLElement>(MODAL)).filter((d) => d.getClientRects().length > 0);
  return open[open.length - 1] ?? null;
}

// Where focus moves stay: the element's dialog, else the page.
const scopeOf = (el: Element): ParentNode => el.closest(MODAL) ?? document;

// The fields a dialog gave the focus to as it opened, till they lose it:
// an editor tells them from the fields the user went into.
const opened = new WeakSet<Element>();
export const openingFocus = (el: EventTarget) => el instanceof Element && opened.has(el);
export function giveOpeningFocus(el: HTMLElement) {
  opened.add(el);
  el.addEventListener("blur", () => opened.delete(el), { once: true });
  focusField(el);
}

// Focus on a field with what it holds selected, so that typing replaces it.
export function focusField(el: HTMLElement) {
  el.focus();
  if (el instanceof HTMLInputElement && ["text", "number", "search", ""].includes(el.type)) {
    try {
      el.select();
    } catch {
      // Not every input type has a selection.
    }
  }
}

const after = (from: Element) => (el: Element) => !from.contains(el) && !!(from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);

// The first field after from (outside it), else (unless fieldsOnly) the
// first control after it.
export function focusAfter(from: Element, fieldsOnly = false): boolean {
  const scope = scopeOf(from);
  const next = fieldsIn(scope).find(after(from)) ?? (fieldsOnly ? undefined : tabbables(scope).find(after(from)));
  if (!next) return false;
  focusField(next);
  return true;
}

// The first field of scope, else its first control.
export function focusFirst(scope: HTMLElement): boolean {
  const first = fieldsIn(scope)[0] ?? tabbables(scope)[0];
  if (!first) return false;
  focusField(first);
  return true;
}

// The key that saves an editor, as its save button's title tells it.
export const SAVE_KEY = "Ctrl+S";

export const plain = (e: KeyboardEvent) => !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && !e.nativeEvent.isComposing;

// The keys of an editor's form: Ctrl+S presses its save button; where enter
// moves, Enter in a field goes to the next field and never saves the form.
// A dialog inside the form keeps its own keys.
export function editorKeys(enterMoves: boolean) {
  return (e: KeyboardEvent<HTMLFormElement>) => {
    const form = e.currentTarget;
    if ((e.target as Element).closest(MODAL) !== form.closest(MODAL)) return;
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && (e.code === "KeyS" || e.key.toLowerCase() === "s")) {
      e.preventDefault();
      const save = form.querySelector<HTMLButtonElement>('button[type="submit"]');
      if (save && !save.disabled) form.requestSubmit(save);
      return;
    }
    if (!enterMoves || e.key !== "Enter" || e.defaultPrevented || !plain(e) || !isField(e.target) || e.target instanceof HTMLTextAreaElement) return;
    e.preventDefault();
    focusAfter(e.target, true);
  };
}
