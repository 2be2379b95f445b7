#include "common/charset.hpp"

#include <clocale>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tarvik {
namespace {

using namespace std::string_literals;

struct Case {
    std::string body;
    std::optional<std::string_view> content_type;
    std::string text;
};

void expect_decoded(const Case& c) {
    EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.content_type.value_or("-") << " " << c.body;
}

constexpr const char* kOshibka = "\xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0";  // "Ошибка"
constexpr const char* kEra = "\xe3\x82\xa8\xe3\x83\xa9\xe3\x83\xbc";                       // "エラー"

// The labels are those of the WHATWG Encoding Standard, and the conversion must
// not depend on the locale, which is "C" for the service.
TEST(DecodeBodyText, DecodesTheCharsetTheLabelNames) {
    ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    const Case cases[] = {
        {"two words\nline", std::nullopt, "two words\nline"},
        {"caf\xc3\xa9", "text/plain", "caf\xc3\xa9"},
        {"caf\xe9", "text/plain; charset=ISO-8859-1", "caf\xc3\xa9"},
        {"caf\xe9", "text/plain;charset=\"latin1\"", "caf\xc3\xa9"},
        // latin1 and us-ascii name windows-1252, whose five unassigned bytes are C1 controls.
        {"\x80\x81", "text/plain; charset=iso-8859-1", "\xe2\x82\xac\xc2\x81"},
        {"\x80\x81\x9f", "text/html; Charset=windows-1252", "\xe2\x82\xac\xc2\x81\xc5\xb8"},
        {"a\xe9", "text/plain; charset=us-ascii", "a\xc3\xa9"},
        {"\xce\xf8\xe8\xe1\xea\xe0", "text/plain; charset=windows-1251", kOshibka},
        {"\xce\xf8\xe8\xe1\xea\xe0", "text/plain; charset=\" CP1251\t\"", kOshibka},
        {"\xef\xdb\xc9\xc2\xcb\xc1", "text/plain; charset=\"KOI8-R\"", kOshibka},
        {"\x83\x47\x83\x89\x81\x5b", "text/plain; charset=shift_jis", kEra},
        {"\x1b\x24\x42\x25\x28\x25\x69\x21\x3c\x1b\x28\x42", "text/plain; charset=iso-2022-jp", kEra},
        {"\xa5\xa8\xa5\xe9\xa1\xbc", "text/plain; charset=euc-jp", kEra},
        {"\xb4\xed\xce\xf3", "text/plain; charset=gbk", "\xe9\x94\x99\xe8\xaf\xaf"},
        // gbk decodes as gb18030 does, four-byte sequences and the lone euro byte included.
        {"\x81\x30\x89\x37\x80", "text/plain; charset=gb2312", "\xc3\x9e\xe2\x82\xac"},
        {"\xbf\xc0\xb7\xf9", "text/plain; charset=euc-kr", "\xec\x98\xa4\xeb\xa5\x98"},
        {"\xbf\xf9\xbb\x7e", "text/plain; charset=big5", "\xe9\x8c\xaf\xe8\xaa\xa4"},
        {"5\xa4", "text/plain; charset=iso-8859-15", "5\xe2\x82\xac"},
        {"\xd9\xaa", "text/plain; charset=windows-1253", "\xce\xa9\xef\xbf\xbd"},
        {"a\x80\xff", "text/plain; charset=x-user-defined", "a\xef\x9e\x80\xef\x9f\xbf"},
        {"anything", "text/plain; charset=iso-2022-kr", "\xef\xbf\xbd"},
        {"", "text/plain; charset=replacement", ""},
        {"h\0i\0"s, "text/plain; charset=utf-16le", "hi"},
        {"h\0i\0"s, "text/plain; charset=unicode", "hi"},
        {"\0h\0i"s, "text/plain; charset=unicodeFFFE", "hi"},
        {std::string("\0h\xd8\x3d\xde\x00", 6), "text/plain; charset=UTF-16BE", "h\xf0\x9f\x98\x80"},
        // Only a label the standard does not know falls back to UTF-8.
        {"caf\xe9", "text/plain; charset=klingon", "caf\xef\xbf\xbd"},
        {"caf\xc3\xa9", "text/plain; charset=latin-1", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) expect_decoded(c);
}

TEST(DecodeBodyText, ByteOrderMarkWinsAndIsDropped) {
    const Case cases[] = {
        {"\xff\xfeh\0i\0"s, "text/plain; charset=iso-8859-1", "hi"},
        {"\xfe\xff\0h\0i"s, std::nullopt, "hi"},
        {"\xef\xbb\xbf\xc3\xa9", "text/plain; charset=windows-1252", "\xc3\xa9"},
        {"\xef\xbb\xbf" "anything", "text/plain; charset=replacement", "anything"},
    };
    for (const auto& c : cases) expect_decoded(c);
}

TEST(DecodeBodyText, InvalidSequencesBecomeReplacementCharacters) {
    const Case cases[] = {
        // UTF-8: one mark per maximal ill-formed subpart.
        {"a\xe2\x82z", std::nullopt, "a\xef\xbf\xbdz"},
        {"\xc0\xaf", std::nullopt, "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xed\xa0\x80", std::nullopt, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf0\x9f\x98", std::nullopt, "\xef\xbf\xbd"},
        {"\xf4\x90\x80\x80", std::nullopt, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf0\x9f\x98\x80", std::nullopt, "\xf0\x9f\x98\x80"},
        // UTF-16: a lone surrogate is one mark, and so is a dangling odd byte.
        {std::string("\x00\xd8x\x00y", 5), "text/plain; charset=utf-16le", "\xef\xbf\xbdx\xef\xbf\xbd"},
        {std::string("x\x00\x00\xdc", 4), "text/plain; charset=utf-16", "x\xef\xbf\xbd"},
        // A multi-byte charset: one mark, and the byte after it is read afresh.
        {"a\x82 b\x82", "text/plain; charset=sjis", "a\xef\xbf\xbd b\xef\xbf\xbd"},
    };
    for (const auto& c : cases) expect_decoded(c);
}

// Longer than the converter's own buffer, with marks in the middle.
TEST(DecodeBodyText, LongBodyDecodesWhole) {
    std::string body;
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        body += "\xce\xf8\xe8\xe1\xea\xe0\x98";
        text += kOshibka;
        text += "\xc2\x98";
    }
    EXPECT_EQ(decode_body_text(body, "text/plain; charset=windows-1251"), text);
}

}  // namespace
}  // namespace tarvik
