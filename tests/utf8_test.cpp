// UTF-8 to UTF-16 (platform/utf8.h), which turns every path into what the
// Windows file calls take: checked on every platform, case by case.
#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.h"

namespace {

using tavix::detail::kNotUtf8;
using tavix::detail::utf8ToUtf16;

std::u16string convert(const char* text) {
  const std::size_t units = utf8ToUtf16(text, nullptr, 0);
  if (units == kNotUtf8) return u"<not UTF-8>";
  std::u16string out(units, u'?');
  EXPECT_EQ(utf8ToUtf16(text, &out[0], out.size()), units);
  return out;
}

TEST(Utf8Test, EveryLengthOfSequenceAtItsBounds) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"plain/ascii.png", u"plain/ascii.png"},
      {"\x7f", u"\x7f"},
      {"\xc2\x80", u"\x80"},                           // least two-byte
      {"t\xc3\xabst-\xc3\xbc", u"t\xebst-\xfc"},       // tëst-ü
      {"\xdf\xbf", u"\x7ff"},                          // greatest two-byte
      {"\xe0\xa0\x80", u"\x800"},                      // least three-byte
      {"\xe3\x83\x86", u"\x30c6"},                     // テ
      {"\xed\x9f\xbf", u"\xd7ff"},                     // just below the surrogates
      {"\xee\x80\x80", u"\xe000"},                     // just above them
      {"\xef\xbf\xbf", u"\xffff"},                     // greatest three-byte
      {"\xf0\x90\x80\x80", u"\xd800\xdc00"},           // U+10000, the least pair
      {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},           // U+1F600
      {"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},           // U+10FFFF, the greatest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(convert(c.utf8), c.utf16);
  }
}

TEST(Utf8Test, WhatIsNotUtf8IsRefused) {
  const char* const cases[] = {
      "\x80",                  // a continuation byte first
      "a\xbf",                 // a continuation byte alone
      "\xc0\xaf",              // overlong "/" (the lead bytes C0 and C1 are never used)
      "\xc1\xbf",
      "\xe0\x9f\xbf",          // overlong three-byte
      "\xf0\x8f\xbf\xbf",      // overlong four-byte
      "\xed\xa0\x80",          // U+D800, a surrogate
      "\xed\xbf\xbf",          // U+DFFF
      "\xf4\x90\x80\x80",      // U+110000
      "\xf5\x80\x80\x80",      // lead bytes F5 to FF
      "\xff",
      "\xc3",                  // cut short by the end
      "\xe3\x83",
      "\xf0\x9f\x98",
      "\xe3\x83x",             // cut short by an ASCII byte
      "ok\xc3\xab then \xff",  // valid text first
  };
  for (const char* c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c)));
    EXPECT_EQ(utf8ToUtf16(c, nullptr, 0), kNotUtf8);
  }
}

// The count is the whole conversion's whatever the capacity; no unit past
// the capacity is written.
TEST(Utf8Test, AShortBufferTakesWhatFits) {
  char16_t out[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(utf8ToUtf16("a\xf0\x9f\x98\x80z", out, 2), 4u);
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], u'\xd83d');
  EXPECT_EQ(out[2], u'#');
  EXPECT_EQ(out[3], u'#');
}

}  // namespace
