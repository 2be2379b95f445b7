// Bech32 text, as the keeper key arrives in the settings and the .env file.

#include <string>

#include "common/bech32.hpp"
#include "fuzz/check.hpp"
#include "sui/encoding/crypto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tarvik::fuzz::as_text(data, size);
    auto decoded = tarvik::bech32_decode(text);
    tarvik::fuzz::check_refused_with_message(decoded);
    if (decoded) {
        FUZZ_CHECK(!decoded->hrp.empty());
        for (char c : decoded->hrp) FUZZ_CHECK(c >= 33 && c <= 126 && !(c >= 'A' && c <= 'Z'));
        for (uint8_t group : decoded->data) FUZZ_CHECK(group < 32);
        for (bool pad : {false, true}) {
            auto bytes = tarvik::convert_bits(decoded->data, 5, 8, pad);
            tarvik::fuzz::check_refused_with_message(bytes);
            // Without padding only zero bits were dropped, so regrouping gives the groups back.
            if (bytes && !pad) {
                auto groups = tarvik::convert_bits(*bytes, 8, 5, true);
                FUZZ_CHECK(groups && *groups == decoded->data);
            }
        }
    }

    auto key = sui::decode_keeper_key(text);
    tarvik::fuzz::check_refused_with_message(key);
    if (key) {
        FUZZ_CHECK(decoded.has_value());
        const size_t expected_key = key->scheme() == sui::SignatureScheme::ED25519 ? 32 : 33;
        FUZZ_CHECK(key->public_key().size() == expected_key);
    }
    return 0;
}
