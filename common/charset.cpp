/*
 * Turns an HTTP body into UTF-8 text. decode_body_text first honours leading marker bytes, then
 * the charset parameter of the content type, and otherwise treats the body as UTF-8. Labels are
 * matched case-insensitively against the WHATWG label table, which names either a glibc iconv
 * converter or a kind handled here. decode_iconv drives iconv through a fixed buffer and replaces
 * invalid sequences with U+FFFD, or for some single bytes with the code point the standard gives
 * them. Unknown labels, and encodings iconv cannot open, fall back to lossy UTF-8.
 */
#include "common/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <type_traits>

#include "common/ascii.hpp"
#include "common/utf8.hpp"

namespace tarvik {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes the 1- to 4-byte UTF-8 form, with the length chosen by range; e.g. U+20AC becomes E2 82
// AC.
void put_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Utf8 uses the lossy UTF-8 decoder, Iconv a glibc converter, Replacement turns any non-empty body
// into one U+FFFD, and UserDefined maps high bytes into a private range.
enum class Kind { Utf8, Iconv, Replacement, UserDefined };

// Lone bytes that glibc's tables leave unassigned but the WHATWG decoders read.
enum class LoneBytes {
    None,
    C1,        // the windows code pages: 0x80..0x9F stand for themselves
    Euro,      // gb18030: 0x80 is U+20AC
    ShiftJis,  // 0x80 stands for itself
};

struct Encoding {
    Kind kind = Kind::Iconv;
    const char* iconv_name = "";
    // With a unit above 1, the skipped bytes always become U+FFFD, since lone_byte only applies to
    // single bytes.
    std::size_t unit = 1;  // bytes skipped after an invalid sequence
    LoneBytes lone = LoneBytes::None;
};

struct Labels {
    Encoding encoding;
    std::string_view labels;  // separated by blanks
};

constexpr Encoding converter(const char* name, LoneBytes lone = LoneBytes::None) {
    return {Kind::Iconv, name, 1, lone};
}
constexpr Encoding windows(const char* name) { return converter(name, LoneBytes::C1); }

// The labels of the WHATWG Encoding Standard, each with the glibc converter
// that decodes its encoding. gbk decodes as gb18030 does; Big5 is its HKSCS
// form, Shift_JIS is Microsoft's code page 932 and EUC-KR its code page 949,
// as in the standard.
constexpr Labels kLabels[] = {
    {{Kind::Utf8}, "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {converter("IBM866"), "866 cp866 csibm866 ibm866"},
    {converter("ISO-8859-2"), "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {converter("ISO-8859-3"), "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {converter("ISO-8859-4"), "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {converter("ISO-8859-5"),
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    {converter("ISO-8859-6"),
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i "
     "iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {converter("ISO-8859-7"),
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
     "iso_8859-7:1987 sun_eu_greek"},
    {converter("ISO-8859-8"),
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
     "iso_8859-8:1988 visual"},
    // The same bytes as ISO-8859-8; the "-i" only tells the text's direction.
    {converter("ISO-8859-8"), "csiso88598i iso-8859-8-i logical"},
    {converter("ISO-8859-10"), "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {converter("ISO-8859-13"), "iso-8859-13 iso8859-13 iso885913"},
    {converter("ISO-8859-14"), "iso-8859-14 iso8859-14 iso885914"},
    {converter("ISO-8859-15"), "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {converter("ISO-8859-16"), "iso-8859-16"},
    {converter("KOI8-R"), "cskoi8r koi koi8 koi8-r koi8_r"},
    {converter("KOI8-U"), "koi8-ru koi8-u"},
    {converter("MACINTOSH"), "csmacintosh mac macintosh x-mac-roman"},
    {windows("CP874"), "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {windows("CP1250"), "cp1250 windows-1250 x-cp1250"},
    {windows("CP1251"), "cp1251 windows-1251 x-cp1251"},
    {windows("CP1252"),
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 "
     "iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {windows("CP1253"), "cp1253 windows-1253 x-cp1253"},
    {windows("CP1254"),
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
     "windows-1254 x-cp1254"},
    {windows("CP1255"), "cp1255 windows-1255 x-cp1255"},
    {windows("CP1256"), "cp1256 windows-1256 x-cp1256"},
    {windows("CP1257"), "cp1257 windows-1257 x-cp1257"},
    {windows("CP1258"), "cp1258 windows-1258 x-cp1258"},
    {converter("MAC-CYRILLIC"), "x-mac-cyrillic x-mac-ukrainian"},
    {converter("GB18030", LoneBytes::Euro),
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk gb18030"},
    {converter("BIG5-HKSCS"), "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {converter("EUC-JP"), "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {converter("ISO-2022-JP"), "csiso2022jp iso-2022-jp"},
    {converter("CP932", LoneBytes::ShiftJis), "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {converter("CP949"),
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949"},
    // Encodings the standard refuses to decode: the whole text is one U+FFFD.
    {{Kind::Replacement}, "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {{Kind::Iconv, "UTF-16BE", 2}, "unicodefffe utf-16be"},
    {{Kind::Iconv, "UTF-16LE", 2}, "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {{Kind::UserDefined}, "x-user-defined"},
};

std::string_view trim(std::string_view s) { return ascii::trim(s, ascii::is_whitespace); }

// Trims and lowercases the label, then compares it with each blank-separated label of every entry
// in order and returns the first match; e.g. " UTF8 " finds the utf-8 entry.
std::optional<Encoding> encoding_for_label(std::string_view label) {
    const std::string wanted = ascii::to_lower(trim(label));
    for (const Labels& entry : kLabels) {
        std::string_view rest = entry.labels;
        while (!rest.empty()) {
            const auto blank = rest.find(' ');
            // substr with npos takes the remainder, so the last label of a list is compared before
            // the loop stops.
            if (rest.substr(0, blank) == wanted) return entry.encoding;
            if (blank == std::string_view::npos) break;
            rest.remove_prefix(blank + 1);
        }
    }
    return std::nullopt;
}

// The "charset" parameter's value, unquoted.
std::optional<std::string_view> charset_parameter(std::string_view content_type) {
    // Parameters are the pieces after each semicolon; the media type before the first semicolon is
    // never examined.
    std::size_t semicolon = content_type.find(';');
    while (semicolon != std::string_view::npos) {
        const std::string_view rest = content_type.substr(semicolon + 1);
        const std::size_t next = rest.find(';');
        const std::string_view param = rest.substr(0, next);
        // semicolon becomes the absolute position of the next separator, or npos after the last
        // parameter.
        semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
        const std::size_t eq = param.find('=');
        // Pieces without '=' and parameters with other names are skipped, so the first charset
        // parameter wins.
        if (eq == std::string_view::npos || ascii::to_lower(trim(param.substr(0, eq))) != "charset") continue;
        std::string_view value = trim(param.substr(eq + 1));
        // A value loses its quotes only when it is quoted at both ends; anything inside is kept as
        // is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

// Bytes below 0x80 stay ASCII, and 0x80..0xFF map to U+F780..U+F7FF, each three bytes in UTF-8,
// hence the reserve.
std::string decode_user_defined(std::string_view in) {
    std::string out;
    out.reserve(in.size() * 3);
    for (char c : in) {
        const auto b = static_cast<unsigned char>(c);
        put_code_point(out, b < 0x80 ? char32_t{b} : char32_t{0xF780} + b - 0x80);
    }
    return out;
}

// Stands in for one undecodable byte: its own code point or U+20AC where the LoneBytes rule covers
// that byte, otherwise U+FFFD.
char32_t lone_byte(LoneBytes lone, unsigned char b) {
    switch (lone) {
        case LoneBytes::C1: return b >= 0x80 && b <= 0x9F ? b : kReplacement;
        case LoneBytes::Euro: return b == 0x80 ? 0x20AC : kReplacement;
        case LoneBytes::ShiftJis: return b == 0x80 ? 0x80 : kReplacement;
        case LoneBytes::None: break;
    }
    return kReplacement;
}

// As the unique_ptr deleter, this closes the converter on every return path.
struct IconvCloser {
    void operator()(iconv_t cd) const { ::iconv_close(cd); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// Empty when glibc has no converter for the encoding.
std::optional<std::string> decode_iconv(std::string_view in, const Encoding& encoding) {
    // Converts to UTF-8 from the encoding's glibc name; a failed open means glibc lacks that
    // converter.
    const iconv_t opened = ::iconv_open("UTF-8", encoding.iconv_name);
    if (opened == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    const Converter cd(opened);
    std::string out;
    out.reserve(in.size() * 2);
    // iconv's interface takes non-const input; it only reads it.
    char* from = const_cast<char*>(in.data());
    std::size_t left = in.size();
    // Output goes through this buffer and is appended after every call, so E2BIG only means the
    // buffer filled, and the loop calls again from where iconv stopped.
    char buffer[4096];
    for (;;) {
        char* to = buffer;
        std::size_t room = sizeof buffer;
        // With no input left, one more call ends a stateful encoding's shift sequence.
        const bool finishing = left == 0;
        const std::size_t done = finishing ? ::iconv(cd.get(), nullptr, nullptr, &to, &room)
                                           : ::iconv(cd.get(), &from, &left, &to, &room);
        const int error = done == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (error == E2BIG) continue;
        // The finishing call flushes, repeating only after E2BIG, and then the loop ends.
        if (finishing) break;
        // iconv stops with from at the bad sequence; a replacement is written and decoding resumes
        // one unit later.
        if (error == EILSEQ) {
            // min keeps the skip inside the input when fewer than unit bytes remain, e.g. one
            // stray byte at the end of UTF-16 text.
            const std::size_t skip = std::min(encoding.unit, left);
            put_code_point(out, skip == 1 ? lone_byte(encoding.lone, static_cast<unsigned char>(*from)) : kReplacement);
            from += skip;
            left -= skip;
        } else if (error != 0) {
            // The text ends inside a sequence (EINVAL): one mark for the rest.
            put_code_point(out, kReplacement);
            from += left;
            left = 0;
        }
    }
    return out;
}

std::string decode(std::string_view body, const Encoding& encoding) {
    switch (encoding.kind) {
        case Kind::Replacement: return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
        case Kind::UserDefined: return decode_user_defined(body);
        case Kind::Iconv:
            // When glibc cannot open the converter, the body falls through to lossy UTF-8
            // decoding.
            if (auto text = decode_iconv(body, encoding)) return std::move(*text);
            break;
        case Kind::Utf8: break;
    }
    return decode_utf8_lossy(body);
}

}  // namespace

// Leading marker bytes override any declared charset and are stripped before decoding. Without
// them the charset label decides, and an absent content type, a missing parameter or an unknown
// label means UTF-8.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
    // UTF-16 has two-byte units, so invalid input is replaced one byte pair at a time.
    constexpr Encoding kUtf16Le{Kind::Iconv, "UTF-16LE", 2};
    constexpr Encoding kUtf16Be{Kind::Iconv, "UTF-16BE", 2};
    if (body.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode(body.substr(2), kUtf16Le);
    if (body.starts_with("\xFE\xFF")) return decode(body.substr(2), kUtf16Be);
    std::optional<Encoding> encoding;
    if (content_type) {
        if (auto label = charset_parameter(*content_type)) encoding = encoding_for_label(*label);
    }
    return decode(body, encoding.value_or(Encoding{Kind::Utf8}));
}

}  // namespace tarvik
