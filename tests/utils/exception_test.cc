/*
 * Checks that the exception keeps its wide message, gives it as UTF-8 through what(), and
 * preserves both in a copy.
 */
#include "utils/exception.h"

#include <gtest/gtest.h>

namespace {

TEST(ExceptionTest, CarriesWideMessageAndGivesItAsUtf8) {
    try {
        throw Utils::Exception(L"Creation failed: caf\u00e9 \u20ac");
    } catch (const std::exception& caught) {
        // The accented letter becomes two UTF-8 bytes and the euro sign three.
        EXPECT_STREQ(caught.what(), "Creation failed: caf\xC3\xA9 \xE2\x82\xAC");
        const auto* own = dynamic_cast<const Utils::Exception*>(&caught);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->Message(), L"Creation failed: caf\u00e9 \u20ac");

        const Utils::Exception copy = *own;
        EXPECT_EQ(copy.Message(), own->Message());
        EXPECT_STREQ(copy.what(), caught.what());
    }
}

}  // namespace
