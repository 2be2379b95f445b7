// BCS TransactionData, as the gas station hands back the sponsored
// transaction. Whatever decodes must re-encode to the very same bytes.

#include "fuzz/check.hpp"
#include "sui/encoding/crypto.hpp"
#include "sui/encoding/transaction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    auto decoded = sui::decode_transaction_data(bytes);
    tarvik::fuzz::check_refused_with_message(decoded);
    if (!decoded) return 0;
    auto encoded = sui::encode_transaction_data(*decoded);
    FUZZ_CHECK(encoded.has_value());
    FUZZ_CHECK(std::equal(encoded->begin(), encoded->end(), bytes.begin(), bytes.end()));
    auto digest = sui::intent_digest(*decoded);
    FUZZ_CHECK(digest.has_value());
    return 0;
}
