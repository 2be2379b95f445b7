// Base58 text as it comes in keys, digests and account data.

#include <string>

#include "common/base58.hpp"
#include "fuzz/check.hpp"

using tarvik::fuzz::as_text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = as_text(data, size);
    auto decoded = tarvik::base58_decode(text);
    tarvik::fuzz::check_refused_with_message(decoded);
    // The alphabet maps text and bytes one to one, leading zeros included.
    if (decoded) FUZZ_CHECK(tarvik::base58_encode(*decoded) == text);

    // The 32-byte fast path must agree with the general decoder.
    std::array<uint8_t, 32> out{};
    const auto status = tarvik::base58_decode32_into(text, out);
    auto fixed = tarvik::base58_decode32(text);
    tarvik::fuzz::check_refused_with_message(fixed);
    FUZZ_CHECK(fixed.has_value() == (status == tarvik::Base58Status::Ok));
    if (!decoded) {
        FUZZ_CHECK(status == tarvik::Base58Status::InvalidCharacter);
    } else if (decoded->size() == 32) {
        FUZZ_CHECK(status == tarvik::Base58Status::Ok);
        FUZZ_CHECK(std::equal(out.begin(), out.end(), decoded->begin()));
        FUZZ_CHECK(*fixed == out);
    } else {
        FUZZ_CHECK(status == (decoded->size() > 32 ? tarvik::Base58Status::TooLong : tarvik::Base58Status::TooShort));
    }

    // And any bytes survive a round trip.
    auto back = tarvik::base58_decode(tarvik::base58_encode(std::span(data, size)));
    FUZZ_CHECK(back && std::equal(back->begin(), back->end(), data, data + size));
    return 0;
}
