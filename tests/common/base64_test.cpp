#include <gtest/gtest.h>

#include <string>

#include "corvyn/base64.h"

namespace corvyn {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// RFC 4648, section 10.
struct Vector {
  const char* plain;
  const char* base64;
  const char* base64url;
};
const Vector kRfc4648[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648Vectors) {
  for (const auto& v : kRfc4648) {
    EXPECT_EQ(base64_encode(bytes_of(v.plain)), v.base64);
    EXPECT_EQ(base64url_encode(bytes_of(v.plain)), v.base64url);
    auto standard = base64_decode(v.base64);
    ASSERT_TRUE(standard.ok()) << v.base64 << ": " << standard.error();
    EXPECT_EQ(*standard, bytes_of(v.plain));
    auto url = base64url_decode(v.base64url);
    ASSERT_TRUE(url.ok()) << v.base64url << ": " << url.error();
    EXPECT_EQ(*url, bytes_of(v.plain));
  }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoCharacters) {
  const Bytes bytes{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  EXPECT_EQ(*base64_decode("+/+/"), bytes);
  EXPECT_EQ(*base64url_decode("-_-_"), bytes);
  EXPECT_FALSE(base64_decode("-_-_").ok());
  EXPECT_FALSE(base64url_decode("+/+/").ok());
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  Bytes bytes;
  for (int n = 0; n < 70; ++n) {
    auto standard = base64_decode(base64_encode(bytes));
    auto url = base64url_decode(base64url_encode(bytes));
    ASSERT_TRUE(standard.ok() && url.ok()) << n;
    EXPECT_EQ(*standard, bytes);
    EXPECT_EQ(*url, bytes);
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 200));
  }
}

TEST(Base64, StandardDecodingRefusesNonCanonicalText) {
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // padding short
      "Zg===",     // too much padding
      "Z===",      // a single character in the last group
      "====",      // padding only
      "Zg==Zg==",  // padding in the middle
      "Zm=v",      // padding inside a group
      "Zh==",      // non-zero trailing bits ("f" is "Zg==")
      "Zm9=",      // non-zero trailing bits ("fo" is "Zm8=")
      "Zm9v\n",    // line break
      "Zm 9v",     // blank
      "Zm9v!A==",  // character outside the alphabet
  };
  for (const char* text : bad) EXPECT_FALSE(base64_decode(text).ok()) << text;
}

TEST(Base64, UrlDecodingRefusesPaddingAndNonCanonicalText) {
  const char* bad[] = {
      "Zg==",     // padded: the URL-safe form is written without padding
      "Zm8=",     // padded
      "Z",        // one character over in the last group
      "Zm9vY",    // one character over in the last group
      "Zh",       // non-zero trailing bits
      "Zm9",      // non-zero trailing bits
      "Zm9v Yg",  // blank
      "Zm9v+g",   // standard alphabet
  };
  for (const char* text : bad) EXPECT_FALSE(base64url_decode(text).ok()) << text;
}

TEST(Base64, ErrorsSayWhatIsWrong) {
  EXPECT_EQ(base64_decode("Zm9v!A==").error(), "invalid Base64 character at position 4");
  EXPECT_EQ(base64_decode("Zh==").error(), "Base64 text has non-zero trailing bits");
  EXPECT_EQ(base64url_decode("Zg==").error(), "invalid Base64url character at position 2");
}

}  // namespace
}  // namespace corvyn
