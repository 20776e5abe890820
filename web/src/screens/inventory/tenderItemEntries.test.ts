import { describe, expect, it } from "vitest";
import { screenEntry } from "../registry";

describe("payment methods, items and roles entries", () => {
  it.each([
    ["payment-methods", "PaymentMethodsPage", "payment-methods", false],
    ["item-list", "ItemsPage", "item-list", false],
    ["item-new", "ItemsPage", "item-list", true],
    ["role-list", "TxtMasterPage", "role-list", false],
    ["role-new", "TxtMasterPage", "role-list", true],
  ])("%s opens %s", (id, page, entry, startNew) => {
    expect(screenEntry(id)).toMatchObject({ page, entry, startNew });
  });
});
