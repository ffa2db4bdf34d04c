/*
 * Checks base64Encode, base64Decode and base64Length against the RFC 4648 vectors, a round trip of
 * all 256 byte values, and decoding of unpadded and malformed input.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(plain), encoded);
        auto back = base64Decode(encoded);
        ASSERT_TRUE(back.has_value()) << encoded;
        EXPECT_EQ(*back, plain);
        // base64Length gives the padded length, so "fooba" (5 bytes) maps to 8 characters.
        EXPECT_EQ(base64Length(std::string_view(plain).size()), std::string_view(encoded).size());
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    std::string enc = base64Encode(all);
    // Both '+' and '/' must appear, which proves the standard alphabet is in use.
    EXPECT_NE(enc.find('+'), std::string::npos);
    EXPECT_NE(enc.find('/'), std::string::npos);
    EXPECT_EQ(base64Decode(enc).value(), all);
}

TEST(Base64, DecodesUnpaddedAndRejectsMalformed) {
    EXPECT_EQ(base64Decode("Zm8").value(), "fo");
    EXPECT_EQ(base64Decode("Zg").value(), "f");
    // Each input must be refused: too short, partial padding, a bad symbol, padding mid-text,
    // nonzero leftover bits ("Zh=="), or leading padding.
    for (const char* bad : {"Z", "Zg=", "Z===", "Zm9v!", "Zg==Zg==", "Zh==", "=Zm9"})
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
}

} // namespace
} // namespace vesk
