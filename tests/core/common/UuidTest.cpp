/*
 * Checks that Uuid::format renders 128 bits as a 36-character upper-case id, with the version
 * nibble forced to 4 and the variant nibble to 8 through B.
 */
#include "core/common/Uuid.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace lumivane {
namespace {

TEST(Uuid, StandardUpperCaseFormWithVersionAndVariant) {
  const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  for (auto [hi, lo] : {std::pair<std::uint64_t, std::uint64_t>{0, 0},
                        {~0ULL, ~0ULL},
                        {0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL}}) {
    const std::string id = Uuid::format(hi, lo);
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, form)) << id;
  }
  // Traced: the third group's leading C becomes 4, and the fourth group's leading F becomes B,
  // which keeps its low two bits.
  EXPECT_EQ(Uuid::format(0x0123456789ABCDEFULL, 0xFEDCBA9876543210ULL),
            "01234567-89AB-4DEF-BEDC-BA9876543210");
}

}  // namespace
}  // namespace lumivane
