// A room charge on a fresh installation: the invoice's own write made the
// room table, so a live room passes the check and a deleted one is refused.
#include <gtest/gtest.h>

#include "invoice_writes_fixture.hpp"

using namespace qorvan;
using nlohmann::json;

namespace {

class SalesRoomLine : public testsupport::SalesWrites {};

TEST_F(SalesRoomLine, TheRoomCheckFindsTheTable) {
  const int64_t live =
      id("INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\") VALUES ('101', 'Sea view') RETURNING \"roomId\"");
  const int64_t gone =
      id("INSERT INTO \"room\" (\"roomNumber\", \"roomTxt\", \"roomIsDeleted\") VALUES ('102', 'Old', TRUE) "
         "RETURNING \"roomId\"");
  struct Case {
    const char* name;
    int64_t room;
    std::string want;
  } cases[] = {{"live room", live, "201 "}, {"deleted room", gone, "400 invalidRoom"}};
  for (const auto& k : cases) {
    json body = sale();
    body["lines"] = json::array({{{"lineKind", "RoomCharge"},
                                  {"sourceId", k.room},
                                  {"qty", 3},
                                  {"unitPrice", 10},
                                  {"discountPercent", 10},
                                  {"taxId", tax15},
                                  {"taxPercent", 0}}});
    auto r = create(body);
    EXPECT_EQ(refusal(r), k.want) << k.name << " " << r.res.body.substr(0, 300);
  }
}

}  // namespace
