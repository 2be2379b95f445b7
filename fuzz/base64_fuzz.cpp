// Strict padded Base64, as account data, BCS object data and signatures arrive.

#include <string>

#include "common/base64.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tarvik::fuzz::as_text(data, size);
    auto decoded = tarvik::base64_decode(text);
    tarvik::fuzz::check_refused_with_message(decoded);
    // Strictness means exactly one text per byte string.
    if (decoded) FUZZ_CHECK(tarvik::base64_encode(*decoded) == text);

    auto back = tarvik::base64_decode(tarvik::base64_encode(std::span(data, size)));
    FUZZ_CHECK(back && std::equal(back->begin(), back->end(), data, data + size));
    return 0;
}
