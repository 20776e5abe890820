/*
 * Builds the record through which the server learns of the banking lists: their routes, who may
 * use them, and what runs at start and at install. module() fills a handler::Module section by
 * section and returns it. The handlers and schema functions it names are only stored here, so no
 * database work happens while the record is built. The bank-detail routes of a party are added
 * apart from the main table because they need a place ahead of a party route.
 */
#include "banking/module.hpp"

#include <initializer_list>

#include "banking/bank_accounts.hpp"
#include "banking/banks.hpp"
#include "banking/card_types.hpp"
#include "banking/cheque_designs.hpp"
#include "banking/handlers.hpp"
#include "banking/party_bank_details.hpp"
#include "banking/payment_method_schema.hpp"
#include "banking/payment_methods.hpp"
#include "db/schema.hpp"
#include "db/text_search.hpp"
#include "handler/core_module.hpp"

namespace qorvan::banking {

handler::Module module() {
  using handler::Layer;
  handler::Module m{.name = "banking", .subsystem = 5};
  // The five create rows go through withUnique with the name rule of their list, and banks add a
  // code rule. The plain rows carry no rule, so a new list with a unique name needs its rule
  // attached here.
  m.routes = {
      {Layer::Protected, "GET", "/bank-cheque-designs", ListBankChequeDesigns},
      handler::withUnique({Layer::Protected, "POST", "/bank-cheque-designs", CreateBankChequeDesign},
                          {chequeDesignNameRule()}),
      {Layer::Protected, "PUT", "/bank-cheque-designs/:id", UpdateBankChequeDesign},
      {Layer::Protected, "DELETE", "/bank-cheque-designs/:id", DeleteBankChequeDesign},
      {Layer::Protected, "GET", "/banks", ListBanks},
      handler::withUnique({Layer::Protected, "POST", "/banks", CreateBank}, {bankNameRule(), bankCodeRule()}),
      {Layer::Protected, "PUT", "/banks/:id", UpdateBank},
      {Layer::Protected, "DELETE", "/banks/:id", DeleteBank},
      {Layer::Protected, "GET", "/bank-accounts", ListBankAccounts},
      handler::withUnique({Layer::Protected, "POST", "/bank-accounts", CreateBankAccount}, {bankAccountNameRule()}),
      {Layer::Protected, "PUT", "/bank-accounts/:id", UpdateBankAccount},
      {Layer::Protected, "DELETE", "/bank-accounts/:id", DeleteBankAccount},
      {Layer::Protected, "GET", "/payment-methods", ListPaymentMethods},
      {Layer::Protected, "GET", "/payment-methods/:id", GetPaymentMethod},
      handler::withUnique({Layer::Protected, "POST", "/payment-methods", CreatePaymentMethod},
                          {paymentMethodNameRule()}),
      {Layer::Protected, "PUT", "/payment-methods/:id", UpdatePaymentMethod},
      {Layer::Protected, "DELETE", "/payment-methods/:id", DeletePaymentMethod},
      {Layer::Protected, "GET", "/bank-card-types", ListBankCardTypes},
      handler::withUnique({Layer::Protected, "POST", "/bank-card-types", CreateBankCardType}, {bankCardTypeNameRule()}),
      {Layer::Protected, "PUT", "/bank-card-types/:id", UpdateBankCardType},
      {Layer::Protected, "DELETE", "/bank-card-types/:id", DeleteBankCardType},
  };
  // A party's bank details stand among the party's rows.
  struct Row {
    const char* method;
    const char* path;
    http::Handler handler;
  };
  for (const Row& r : {Row{"GET", "/accounts/:accountId/bank-details", ListAccountBankDetails},
                       Row{"POST", "/accounts/:accountId/bank-details", CreateAccountBankDetails},
                       Row{"PUT", "/accounts/:accountId/bank-details/:id", UpdateAccountBankDetails},
                       Row{"DELETE", "/accounts/:accountId/bank-details/:id", DeleteAccountBankDetails}}) {
    // The before text names the party route these rows are put ahead of. It is a plain string, so
    // renaming that route means changing it here too.
    m.routes.push_back({.layer = Layer::Protected,
                        .method = r.method,
                        .path = r.path,
                        .handler = r.handler,
                        .before = "GET /accounts/:id"});
  }
  // Pairs the table named by the bank code spec with the ensure that prepares it, so a code
  // suggestion finds its table.
  m.codeEnsures = {{bankCodeSpec().Table, ensureBankSchema}};
  // Banks, card types and payment methods are picker look-ups; bank accounts
  // and cheque designs are read by the screens that pay or collect.
  using handler::Menus;
  const auto open = handler::OpenToSignedIn();
  // A function rather than a value, so the two rows that use it get a menu set of their own.
  const auto paying = [] {
    return Menus({"bank-account-list", "bank-list", "payment-methods", "receipt-voucher", "payment-voucher",
                  "report-bank-movement", "report-cashbox-movement", "sales-pos", "sales-invoice-list",
                  "purchase-invoice-list", "bank-cheque-designs", "admissions"});
  };
  // For example, /banks belongs to the bank-list menu but is open to signed-in users for look-up,
  // while /bank-accounts is also read from the twelve menus of paying(). The /accounts row matters
  // here because the bank-detail paths added above start with it.
  m.rights = {
      {"/bank-cheque-designs", Menus({"bank-cheque-designs"}), paying()},
      {"/banks", Menus({"bank-list"}), open},
      {"/bank-accounts", Menus({"bank-account-list"}), paying()},
      {"/payment-methods", Menus({"payment-methods"}), open},
      {"/bank-card-types", Menus({"bank-card-types"}), open},
      // A party's bank details sit on the party screens.
      {"/accounts", Menus({"customer-list", "vendor-list", "employee-list", "delivery-driver-list", "patient-list",
                           "contract-entities"})},
  };
  // The lists' counts and indexes at start, not in a request.
  m.warmup = {{handler::kSearchIndexesPlace, "ensureBankingListIndexes",
               [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                 // Brings the card type table up to date only where it already exists, so a start
                 // does not create it in a database without card types.
                 if (db::tableExists(ctx, db, "bankCardType")) ensureBankCardTypeSchema(ctx, db);
                 ensurePaymentMethodChangeCounts(ctx, db);
                 for (const ListedTable* t : {&bankListed(), &bankAccountListed(), &bankCardTypeListed(),
                                              &paymentMethodListed(), &bankChequeDesignListed()}) {
                   // Indexes need their table, so a list whose table does not exist yet is skipped
                   // and the loop goes on.
                   if (!db::tableExists(ctx, db, t->table)) continue;
                   ensureListedIndexes(ctx, db, *t);
                   if (t->searchIndex) db::ensureTextSearchIndex(ctx, db, *t->searchIndex);
                 }
               }}};
  // The searches' logs an import filled while the server was stopped.
  m.readAhead = {{0, "dropUnreadSearchTouches", [](const core::Context& ctx, const std::shared_ptr<db::Database>& db) {
                    for (const ListedTable* t : {&bankListed(), &bankAccountListed(), &bankCardTypeListed(),
                                                 &paymentMethodListed(), &bankChequeDesignListed()}) {
                      if (t->keptSearch) handler::dropUnreadSearchTouches(ctx, db, *t->keptSearch->touches);
                    }
                  }}};
  // ensureBankCardTypeSchema is also run by the warm-up and before writes that name a card type,
  // so it has to bear being repeated.
  m.installSteps = {
      handler::installStep("ensureAccountBankDetailsSchema", ensureAccountBankDetailsSchema),
      handler::installStep("ensureBankCardTypeSchema", ensureBankCardTypeSchema),
      handler::installStep("ensureBankChequeDesignSchema", ensureBankChequeDesignSchema),
  };
  return m;
}

}  // namespace qorvan::banking
