#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/facility_commands.h"

namespace tavrin::host {
namespace {

using nlohmann::json;

struct DragCase {
  const char* name;
  json args;
  std::optional<std::pair<int, int>> startedAt;  // nullopt: refused, the window is not touched
};

void PrintTo(const DragCase& c, std::ostream* out) {
  *out << c.name;
}

class StartDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(StartDrag, PassesScreenPositionsAndRefusesAnythingElse) {
  const DragCase& c = GetParam();
  std::optional<std::pair<int, int>> started;
  FacilityTable table;
  addWindowCommands(table, [&](int x, int y) {
    started = {x, y};
    return true;
  });
  std::optional<CommandResult> answer;
  table.at("window:start-drag")(c.args, [&](CommandResult result) { answer = std::move(result); });

  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(started, c.startedAt);
  if (c.startedAt) {
    EXPECT_TRUE(answer->ok) << answer->error;
  } else {
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "Malformed drag request");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartDrag,
    ::testing::Values(DragCase{"Whole", {{"x", 120}, {"y", -40}}, std::pair{120, -40}},
                      DragCase{"FractionalUnderZoom", {{"x", 10.6}, {"y", 3.2}}, std::pair{11, 3}},
                      DragCase{"BeyondInt", {{"x", 4294967296LL}, {"y", 0}}, std::nullopt},
                      DragCase{"HugeFloat", {{"x", 1e300}, {"y", 0}}, std::nullopt},
                      DragCase{"HugeNegative", {{"x", 0}, {"y", -1e12}}, std::nullopt},
                      DragCase{"LargestUnsigned", {{"x", 18446744073709551615ULL}, {"y", 0}}, std::nullopt},
                      DragCase{"Text", {{"x", "1"}, {"y", 0}}, std::nullopt},
                      DragCase{"Missing", {{"x", 1}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin::host
