import { useEffect, useState } from "react";
import { formatDate } from "../../i18n/format";
import { apiRequest, readBody } from "../../api/request";
import { t } from "../../i18n/translate";
import { Row } from "../ListScreen";
import { documentListPage } from "../documentDialog";
import { ChoiceInput } from "../branchCurrency";
import { callDocument, DetailFrame, EditorFrame, HeadField, HeadFieldRow, isDraft, LineColumn, LineGrid, rowsOf, useDocument, useDocumentSave } from "../documentEditor";
import { useDraft } from "../editorDrafts";
import { readListReply } from "../listQuery";
import { num, Option, today } from "../documentInputs";
import { commonColumns, DocumentLines, PURCHASE_CODES, statusText } from "./purchasePages";
import { purchaseReturnTexts } from "../../i18n/purchaseReturnMessages";
import { Facts } from "../sales/salesDocParts";
import { documentsTab } from "../partyChildTabs";
import { useSuggestedNumber } from "../suggestedNumber";

const PATH = "/v1/purchase-returns";

// Codes of the return routes: their own texts, then those they share with
// the invoice screens.
export const RETURN_CODES: Record<string, string> = {
  ...PURCHASE_CODES,
  ...Object.fromEntries(
    Object.keys(purchaseReturnTexts(1))
      .filter((k) => k.startsWith("purchaseReturn.err."))
      .map((k) => [k.slice("purchaseReturn.err.".length), k]),
  ),
};

// A return's attachments: a draft or posted one takes every change, a
// cancelled one keeps them as they are.
const ReturnDocuments = documentsTab("purchase-return-documents", (p) => `${PATH}/${p.id}/documents`);

// The posted invoices a return may start from.
function usePostedInvoices() {
  const [invoices, setInvoices] = useState<Option[]>([]);
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const res = await apiRequest("/v1/purchase-invoices?status=Posted&sortBy=id&sortDir=desc&page=1&pageSize=500");
        if (!res.ok) return;
        const rows = readListReply<Row>(await readBody(res)).items;
        if (live) setInvoices(rows.map((r) => ({ id: Number(r.id), label: [r.documentNo, r.vendorTxt].filter(Boolean).join(" - ") })));
      } catch {
        // No choices: the editor shows an empty list.
      }
    })();
    return () => {
      live = false;
    };
  }, []);
  return invoices;
}

interface LineForm {
  id: number;
  purchaseInvoiceLineId: number;
  label: string;
  remaining: number;
  qty: string;
}

// A new return starts from the source preview of a posted invoice; a draft
// is edited against the same preview, its own quantities filled in.
function ReturnEditor({ doc, onDone, onCancel }: { doc: Row | null; onDone: (saved: Row) => void; onCancel: () => void }) {
  const invoices = usePostedInvoices();
  const [invoiceId, setInvoiceId] = useDraft("invoiceId", doc?.purchaseInvoiceId ? String(doc.purchaseInvoiceId) : "");
  const suggestedNo = useSuggestedNumber(doc ? null : `${PATH}/suggest-document-no`);
  const [head, setHead] = useDraft("head", () => ({
    documentNo: String(doc?.documentNo ?? ""),
    docDate: String(doc?.docDate ?? today()).slice(0, 10),
    externalRef: String(doc?.externalRef ?? ""),
    creditNoteDate: String(doc?.creditNoteDate || today()).slice(0, 10),
    creditNoteReason: String(doc?.creditNoteReason ?? ""),
    notes: String(doc?.notes ?? ""),
    reopenPurchaseOrderQty: Boolean(doc?.reopenPurchaseOrderQty),
  }));
  const [source, setSource] = useDraft<Row | null>("source", null);
  const [lines, setLines] = useDraft<LineForm[]>("lines", []);
  const saving = useDocumentSave(PATH, doc, RETURN_CODES, onDone);
  const { setFailure, save } = saving;

  async function preview(id: string) {
    setFailure(null);
    setSource(null);
    setLines([]);
    if (!id) return;
    const r = await callDocument(`${PATH}/source/${id}`, {}, RETURN_CODES);
    if (!r.ok) return setFailure(r.failure);
    const item = (r.body.item as Row) ?? {};
    const own = new Map(rowsOf(doc?.lines).map((l) => [Number(l.purchaseInvoiceLineId), l]));
    setSource(item);
    setLines(
      rowsOf(item.lines).map((l) => {
        const mine = own.get(Number(l.purchaseInvoiceLineId));
        return {
          id: mine ? Number(mine.id) : 0,
          purchaseInvoiceLineId: Number(l.purchaseInvoiceLineId),
          label: [l.itemCode, l.itemTxt].filter(Boolean).join(" - "),
          remaining: Number(l.remainingQty ?? 0),
          qty: String(mine ? mine.qty : (l.remainingQty ?? "")),
        };
      }),
    );
  }
  useEffect(() => {
    if (doc?.purchaseInvoiceId && !source) void preview(String(doc.purchaseInvoiceId));
    // Only the draft's own invoice is previewed on opening, unless it was
    // before the user left the tab.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const submit = () =>
    void save({
      ...head,
      documentNo: head.documentNo.trim(),
      creditNoteType: String(doc?.creditNoteType ?? source?.creditNoteType ?? "Standard"),
      purchaseInvoiceId: Number(invoiceId) || 0,
      lines: lines.filter((l) => num(l.qty) !== 0).map((l, i) => ({ id: l.id || undefined, purchaseInvoiceLineId: l.purchaseInvoiceLineId, qty: num(l.qty), sortOrder: i + 1 })),
    });

  const fields: HeadField[] = [
    { name: "documentNo", label: "purchase.documentNo", placeholder: suggestedNo || "purchase.autoNumber" },
    { name: "docDate", label: "purchase.docDate", type: "date" },
    { name: "externalRef", label: "purchaseReturn.creditNoteNo" },
    { name: "creditNoteDate", label: "purchaseReturn.creditNoteDate", type: "date" },
    { name: "creditNoteReason", label: "purchaseReturn.creditNoteReason" },
    { name: "notes", label: "field.notes" },
  ];
  const columns: LineColumn<LineForm>[] = [
    { name: "label", label: "purchase.item", type: "own", cell: (l) => l.label },
    { name: "remaining", label: "purchaseReturn.remaining", type: "own", cell: (l) => String(l.remaining), testId: "purchase-return-remaining" },
    { name: "qty", label: "purchaseReturn.returnQty", type: "amount" },
  ];
  return (
    <EditorFrame name="purchase-return" titles="purchaseReturn" doc={doc} saving={saving} onSubmit={submit} onCancel={onCancel}>
      <div className="field-row">
        <label className="field">
          <span>{t("purchaseReturn.sourceInvoice")}</span>
          <ChoiceInput name="purchaseInvoiceId" value={invoiceId} options={invoices} disabled={!!doc} onChange={setInvoiceId} />
        </label>
        {!doc && (
          <button type="button" className="secondary" data-testid="purchase-return-preview" disabled={!invoiceId} onClick={() => void preview(invoiceId)}>
            {t("purchaseReturn.preview")}
          </button>
        )}
      </div>
      <HeadFieldRow fields={fields} head={head} setHead={setHead}>
        <label className="field check">
          <input name="reopenPurchaseOrderQty" type="checkbox" checked={head.reopenPurchaseOrderQty} onChange={(e) => setHead({ ...head, reopenPurchaseOrderQty: e.target.checked })} />
          <span>{t("purchaseReturn.reopenOrder")}</span>
        </label>
      </HeadFieldRow>
      {source && (
        <>
          <p data-testid="purchase-return-vendor">{String(source.vendorTxt ?? "")}</p>
          <Facts
            facts={[
              ["purchase.branch", source.branchTxt, "purchase-return-branch"],
              ["purchase.warehouse", source.warehouseTxt, "purchase-return-warehouse"],
              ["purchase.currency", source.currencyTxt, "purchase-return-currency"],
            ]}
          />
          <LineGrid testId="purchase-return-lines" columns={columns} lines={lines} setLines={setLines} fixed />
          {lines.length === 0 && <p className="message">{t("purchaseReturn.noLines")}</p>}
        </>
      )}
    </EditorFrame>
  );
}

// One return with its lines; a draft is edited, posted or cancelled here, a
// posted one unposted back to a draft. Posting, cancel and unposting answer
// the return as it now stands.
function ReturnDetail({ id, onClose }: { id: number; onClose: () => void }) {
  const state = useDocument(`${PATH}/${id}`, RETURN_CODES);
  const { doc } = state;
  return (
    <DetailFrame
      prefix="purchase-return"
      state={state}
      title={t("purchaseReturn.detailTitle")}
      steps={{ texts: "purchaseReturn", answer: "reply", cancel: "purchaseReturn.cancel" }}
      attachments={{ testId: "purchase-return-documents-section", Tab: ReturnDocuments }}
      closeLabel="purchase.close"
      onClose={onClose}
      editor={(doc, p) => <ReturnEditor doc={doc} {...p} />}
    >
      {doc && (
        <Facts
          facts={[
            ["purchase.docDate", formatDate(doc.docDate)],
            ["purchase.status", statusText(doc.status), "purchase-return-status"],
            ["purchase.vendor", doc.vendorTxt],
            ["purchaseReturn.sourceInvoice", doc.purchaseInvoiceDocumentNo],
            ["purchaseReturn.creditNoteNo", doc.externalRef],
          ]}
        />
      )}
      <DocumentLines doc={doc} testId="purchase-return-detail-lines" totalTestId="purchase-return-total" />
    </DetailFrame>
  );
}

// Purchase returns: goods of a posted purchase invoice sent back to the
// vendor against its credit note.
export const PurchaseReturnsPage = documentListPage({
  testId: "purchase-returns",
  path: PATH,
  columns: [...commonColumns, { key: "externalRef", label: "purchaseReturn.creditNoteNo" }, { key: "purchaseInvoiceDocumentNo", label: "purchaseReturn.sourceInvoice" }],
  codes: RETURN_CODES,
  New: (p) => <ReturnEditor doc={null} {...p} />,
  Detail: ReturnDetail,
  canDelete: isDraft,
});
