#include "interactive/commands/session_list.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(SessionList, AgeTexts) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {-5, "now"},           {59'999, "now"},          {60'000, "1m"},
        {3'599'999, "59m"},    {3'600'000, "1h"},        {86'399'999, "23h"},
        {86'400'000, "1d"},    {604'800'000, "1w"},      {2'591'999'999, "4w"},
        {2'592'000'000, "1mo"}, {31'535'999'999, "12mo"}, {31'536'000'000, "1y"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(sessionAgeText(ms), text) << ms;
}

} // namespace
} // namespace vesk
