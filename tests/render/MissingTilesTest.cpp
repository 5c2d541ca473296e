/*
 * Checks that reasons for missing tiles, added one by one, are grouped into one counted line per
 * distinct text. The table covers no reasons, one repeated reason and two interleaved ones.
 */
#include "render/MissingTiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace satview::test {
namespace {

TEST(MissingTiles, OneLinePerReasonInTheOrderTheyFirstCame) {
  struct Row {
    const char* name;
    std::vector<std::string> reasons;
    int requested;
    std::vector<std::string> want;
  };
  const std::string refused = "proxy 127.0.0.1:3128 refused the connection";
  const std::string notFound = "tile server 127.0.0.1:8081 answered 404 Not Found";
  const Row rows[] = {
      {"none", {}, 6, {}},
      {"one reason for every tile",
       {refused, refused, refused, refused, refused, refused},
       6,
       {"6 of 6 tiles missing: " + refused}},
      {"two reasons, counted apart",
       {notFound, refused, notFound},
       20,
       {"2 of 20 tiles missing: " + notFound, "1 of 20 tiles missing: " + refused}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TMissingTiles missing;
    for (const std::string& reason : row.reasons) missing.Add({reason, -1});
    EXPECT_EQ(missing.Empty(), row.reasons.empty());
    // The total comes from the caller, not from the reasons added: three reasons out of 20
    // requested tiles read as 2 of 20 and 1 of 20.
    EXPECT_EQ(missing.Lines(row.requested), row.want);
  }
}

}  // namespace
}  // namespace satview::test
