// A Result is a success or a failure only when made as one: a text returned where a
// Result<std::string> is expected must not pass as a success, nor a value as a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <type_traits>

#include "platform/result.h"

namespace tavrin::host {
namespace {

static_assert(!std::is_convertible_v<std::string, Result<std::string>>);
static_assert(!std::is_convertible_v<const char*, Result<std::string>>);
static_assert(!std::is_convertible_v<std::string, Result<std::filesystem::path>>);
static_assert(!std::is_convertible_v<bool, Result<bool>>);
static_assert(!std::is_convertible_v<std::monostate, Status>);
static_assert(!std::is_constructible_v<Result<std::string>, std::string>);
// Made by name, both sides convert.
static_assert(std::is_convertible_v<Success<std::string>, Result<std::string>>);
static_assert(std::is_convertible_v<Success<const char*>, Result<std::string>>);
static_assert(!std::is_convertible_v<Success<int*>, Result<std::string>>);

TEST(Result, HoldsWhatItWasMadeAs) {
  const Result<std::string> read = success(std::string("contents"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), "contents");

  // The same type on both sides: only the way it was made tells them apart.
  const auto failed = Result<std::string>::failure("Could not read the file");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not read the file");
  EXPECT_TRUE(succeeded().ok());
}

}  // namespace
}  // namespace tavrin::host
