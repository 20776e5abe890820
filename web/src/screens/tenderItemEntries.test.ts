import { describe, expect, it } from "vitest";
import { screenEntry } from "./registry";

describe("payment methods and items entries", () => {
  it.each([
    ["payment-methods", "PaymentMethodsPage", "payment-methods", false],
    ["item-list", "ItemsPage", "item-list", false],
    ["item-new", "ItemsPage", "item-list", true],
  ])("%s opens %s", (id, page, entry, startNew) => {
    expect(screenEntry(id)).toMatchObject({ page, entry, startNew });
  });
});
