// An error body in whatever charset the peer names: the text is always UTF-8.
// The first byte picks the charset.

#include <array>

#include "common/charset.hpp"
#include "common/utf8.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr std::array<std::string_view, 12> kContentTypes = {
        "text/plain",
        "text/plain; charset=windows-1251",
        "text/plain; charset=shift_jis",
        "text/plain; charset=gbk",
        "text/plain; charset=iso-2022-jp",
        "text/plain; charset=utf-16be",
        "text/plain; charset=utf-16",
        "text/plain; charset=euc-kr",
        "text/plain; charset=big5",
        "text/plain; charset=euc-jp",
        "text/plain; charset=x-user-defined",
        "text/plain; charset=windows-1253",
    };
    if (size == 0) return 0;
    const std::string_view content_type = kContentTypes[data[0] % kContentTypes.size()];
    const std::string text = tarvik::decode_body_text(tarvik::fuzz::as_text(data + 1, size - 1), content_type);
    FUZZ_CHECK(tarvik::is_valid_utf8(text));
    return 0;
}
