// Hooks live in the application object: two applications in one process,
// assembled or plugged differently, keep their own.
#include <gtest/gtest.h>

#include "api/app.hpp"
#include "api/modules.hpp"
#include "api/routes.hpp"
#include "core/context.hpp"
#include "handler/app.hpp"
#include "stock/stock_transfer_links.hpp"

using namespace qorvan;

namespace {

struct Counter {
  int value = 0;
};

}  // namespace

TEST(AppHooks, EachApplicationKeepsItsOwn) {
  handler::App a, b;
  EXPECT_EQ(a.hooks.get<Counter>(), nullptr);
  a.hooks.update<Counter>([](Counter& c) { c.value = 7; });
  auto taken = a.hooks.get<Counter>();
  a.hooks.update<Counter>([](Counter& c) { ++c.value; });
  EXPECT_EQ(taken->value, 7) << "a reader keeps the value it took";
  EXPECT_EQ(a.hooks.get<Counter>()->value, 8);
  EXPECT_EQ(b.hooks.get<Counter>(), nullptr);

  // Work finds its application through its context, down the chain.
  const core::Context base = core::Context::background();
  EXPECT_EQ(handler::appOf(base), nullptr);
  const core::Context ofA = core::Context::with_timeout(handler::withApp(base, a), std::chrono::seconds(5));
  EXPECT_EQ(handler::appOf(core::Context::with_cancel(ofA)), &a);
  EXPECT_EQ(handler::appOf(handler::withApp(ofA, b)), &b);
}

TEST(AppHooks, ModulesPlugTheApplicationTheyAreAssembledInto) {
  // The stock transfer reaches the workshop through its application: one
  // plugged by a test keeps to that application.
  api::App plugged, plain;
  auto r1 = api::NewRouter(plugged, false, api::serverModules());
  auto r2 = api::NewRouter(plain, false, api::serverModules());
  stock::StockTransferWorkshop shop;
  shop.requestBranch = [](const core::Context&, const std::shared_ptr<db::Database>&, int64_t) -> int64_t { return 42; };
  const auto old = stock::replaceStockTransferWorkshop(plugged, shop);
  const core::Context ctx = core::Context::background();
  EXPECT_EQ(stock::stockTransferWorkshop(plugged).requestBranch(ctx, nullptr, 1), 42);
  EXPECT_EQ(stock::stockTransferWorkshop(plain).requestBranch(ctx, nullptr, 1), 0);
  EXPECT_EQ(old.requestBranch(ctx, nullptr, 1), 0) << "the workshop's own came before";
}
