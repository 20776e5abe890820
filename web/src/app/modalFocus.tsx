import { useEffect, useRef, useState } from "react";
import { t } from "../i18n/translate";
import { fieldsIn, giveOpeningFocus, MODAL, tabbables, topModal } from "../shared/focus";
import { ConfirmDialog } from "./ui";

// The keyboard in every modal dialog of the client, whoever draws it: on
// open the focus goes to its first field (a dialog without fields takes it
// itself), Tab and Shift+Tab stay inside the dialog on top, Escape presses
// its close control (the one marked data-dialog-close, asking first when
// something was typed in it), and on close the focus goes back to what
// opened it.

const CLOSE = "[data-dialog-close]";

// The close control of a dialog, not one of a dialog inside it.
function closeOf(dialog: HTMLElement): HTMLElement | null {
  return Array.from(dialog.querySelectorAll<HTMLElement>(CLOSE)).find((b) => b.closest(MODAL) === dialog) ?? null;
}

function takeFocus(dialog: HTMLElement) {
  const first = dialog.querySelector<HTMLElement>("[data-autofocus]") ?? fieldsIn(dialog)[0];
  if (first) return giveOpeningFocus(first);
  if (!dialog.hasAttribute("tabindex")) dialog.tabIndex = -1;
  dialog.focus();
}

const lost = () => !document.activeElement || document.activeElement === document.body;

export function ModalFocus() {
  const [asking, setAsking] = useState<HTMLElement | null>(null);
  const askingNow = useRef(asking);
  askingNow.current = asking;

  useEffect(() => {
    const openers = new WeakMap<Element, HTMLElement | null>();
    const typed = new WeakSet<Element>();
    let known: HTMLElement[] = [];

    const settle = () => {
      const now = Array.from(document.querySelectorAll<HTMLElement>(MODAL));
      const gone = known.filter((d) => !now.includes(d));
      const added = now.filter((d) => !known.includes(d));
      known = now;
      // What opened a dialog that went away: a dialog that takes its place
      // (a saved editor turned into the document's detail) gives focus back there.
      const back = gone.map((d) => openers.get(d)).find((o): o is HTMLElement => !!o && o.isConnected) ?? null;
      const active = document.activeElement;
      for (const d of added) openers.set(d, active instanceof HTMLElement && active !== document.body && !d.contains(active) ? active : back);
      const top = topModal();
      if (top && added.includes(top)) return takeFocus(top);
      if (!lost()) return;
      // The focused control went away (a closed dialog, a removed button).
      if (back && (!top || top.contains(back)) && tabbables(back.parentElement ?? document).includes(back)) back.focus();
      else if (top) takeFocus(top);
    };
    const observer = new MutationObserver(settle);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["role", "aria-modal", "hidden"] });
    settle();

    const onInput = (e: Event) => {
      const d = (e.target as Element | null)?.closest?.(MODAL);
      if (d) typed.add(d);
    };
    const onKey = (e: KeyboardEvent) => {
      const top = topModal();
      if (!top) return;
      if (e.key === "Tab" && !e.ctrlKey && !e.altKey && !e.metaKey) {
        const stops = tabbables(top);
        if (stops.length === 0) {
          e.preventDefault();
          return;
        }
        const at = stops.indexOf(document.activeElement as HTMLElement);
        const wrap = e.shiftKey ? (at <= 0 ? stops[stops.length - 1] : null) : at === -1 || at === stops.length - 1 ? stops[0] : null;
        if (wrap) {
          e.preventDefault();
          wrap.focus();
        }
        return;
      }
      // A control that takes Escape itself (an open search list) says so.
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const close = closeOf(top);
      if (!close) return;
      e.preventDefault();
      if (typed.has(top) && !askingNow.current) setAsking(top);
      else close.click();
    };
    document.addEventListener("input", onInput, true);
    document.addEventListener("keydown", onKey);
    return () => {
      observer.disconnect();
      document.removeEventListener("input", onInput, true);
      document.removeEventListener("keydown", onKey);
    };
  }, []);

  if (!asking) return null;
  return (
    <ConfirmDialog
      testId="confirm-discard"
      message={t("keys.discardChanges")}
      onYes={() => {
        setAsking(null);
        if (asking.isConnected) closeOf(asking)?.click();
      }}
      onNo={() => setAsking(null)}
    />
  );
}
