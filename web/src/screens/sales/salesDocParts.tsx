import { Fragment, ReactNode } from "react";
import { DateField } from "../../shared/DateField";
import { formatDate } from "../../i18n/format";
import { t } from "../../i18n/translate";
import type { Row } from "../ListScreen";
import { PartyPicker, Picked, WarehousePicker } from "../recordPickers";
import { ChoiceSelect } from "../branchCurrency";
import type { LineColumn } from "../documentEditor";

// The parts of a sales document's editor and detail that the invoice, the
// quote and the order share.

export interface HeadForm {
  documentNo: string;
  docDate: string;
  branchId: string;
  notes: string;
}

export interface HeadFieldsProps<H extends HeadForm> {
  head: H;
  setHead: (h: H) => void;
  customer: Picked | null;
  setCustomer: (p: Picked | null) => void;
  warehouse: Picked | null;
  setWarehouse: (p: Picked | null) => void;
  branches: { id: number; label: string }[];
  // The document's own fields, after the warehouse.
  children?: ReactNode;
  // The number a new document would take, shown in the blank field.
  suggestedNo?: string;
}

// Number (blank for the next one), date, customer, branch, warehouse and
// notes, with the document's own fields between.
export function HeadFields<H extends HeadForm>({ head, setHead, customer, setCustomer, warehouse, setWarehouse, branches, children, suggestedNo }: HeadFieldsProps<H>) {
  return (
    <div className="field-row">
      <label className="field">
        <span>{t("sales.documentNo")}</span>
        <input name="documentNo" value={head.documentNo} placeholder={suggestedNo || t("sales.autoNumber")} onChange={(e) => setHead({ ...head, documentNo: e.target.value })} />
      </label>
      <label className="field">
        <span>{t("sales.docDate")}</span>
        <DateField name="docDate" value={head.docDate} onChange={(v) => setHead({ ...head, docDate: v })} />
      </label>
      <label className="field">
        <span>{t("sales.customer")}</span>
        <PartyPicker type={2} name="customerId" testId="sales-customer" value={customer} onChange={setCustomer} />
      </label>
      <ChoiceSelect label="sales.branch" name="branchId" value={head.branchId} options={branches} onChange={(v) => setHead({ ...head, branchId: v })} />
      <label className="field">
        <span>{t("sales.warehouse")}</span>
        <WarehousePicker name="warehouseId" testId="sales-warehouse" value={warehouse} onChange={setWarehouse} />
      </label>
      {children}
      <label className="field">
        <span>{t("sales.notes")}</span>
        <input name="notes" value={head.notes} onChange={(e) => setHead({ ...head, notes: e.target.value })} />
      </label>
    </div>
  );
}

// The item and its unit at the head of a line taken from the catalogue.
export const itemColumns = <L extends { label: string; unitTxt: string }>(): LineColumn<L>[] => [
  { name: "label", label: "sales.item", type: "own", cell: (l) => l.label },
  { name: "unit", label: "sales.unit", type: "own", cell: (l) => l.unitTxt },
];

// A stored document's facts: a label key, the value and its test id.
export function Facts({ facts }: { facts: [string, unknown, string?][] }) {
  return (
    <dl className="journal-head">
      {facts.map(([label, value, testId]) => (
        <Fragment key={label}>
          <dt>{t(label)}</dt>
          <dd data-testid={testId}>{String(value ?? "")}</dd>
        </Fragment>
      ))}
    </dl>
  );
}

export interface ReadColumn {
  label: string;
  show: (r: Row) => string;
}

// Stored lines, read only; the foot (a total) after them.
export function ReadLines({ testId, columns, rows, foot }: { testId: string; columns: ReadColumn[]; rows: Row[]; foot?: ReactNode }) {
  return (
    <table className="list-table" data-testid={testId}>
      <thead>
        <tr>
          {columns.map((c) => (
            <th key={c.label}>{t(c.label)}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map((r, i) => (
          <tr key={String(r.id ?? i)}>
            {columns.map((c) => (
              <td key={c.label}>{c.show(r)}</td>
            ))}
          </tr>
        ))}
      </tbody>
      {foot}
    </table>
  );
}

export const day = (v: unknown) => formatDate(String(v ?? "").slice(0, 10));
