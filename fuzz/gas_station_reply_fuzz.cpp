// Reply bytes from the gas station: the wire check, the protobuf parse, and
// for a sponsor reply the decoding of what it carries (the sponsored
// transaction and the sponsor's signature).

#include <string>

#include "common/base64.hpp"
#include "fuzz/check.hpp"
#include "gasstation.pb.h"
#include "src/gas_station/wire_check.hpp"
#include "sui/encoding/crypto.hpp"
#include "sui/encoding/transaction.hpp"

namespace {

// The wire check refuses with a text, or keeps known fields the parser takes.
template <class Reply>
bool decode(std::string_view bytes, Reply& reply) {
    const auto known = tarvik::gas_station::known_fields(*Reply::descriptor(), bytes);
    if (!known) {
        FUZZ_CHECK(!known.error().empty());
        return false;
    }
    FUZZ_CHECK(known->size() <= bytes.size());
    FUZZ_CHECK(reply.ParseFromString(*known));
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = tarvik::fuzz::as_text(data, size);

    gasstation::ReleaseResponse release;
    decode(bytes, release);

    gasstation::SponsorResponse sponsor;
    if (!decode(bytes, sponsor)) return 0;
    const std::string& signed_bytes = sponsor.signed_transaction();
    auto transaction = sui::decode_transaction_data(tarvik::fuzz::as_bytes(signed_bytes));
    tarvik::fuzz::check_refused_with_message(transaction);
    auto signature_bytes = tarvik::base64_decode(sponsor.sponsor_signature());
    tarvik::fuzz::check_refused_with_message(signature_bytes);
    if (signature_bytes) {
        auto signature = sui::parse_serialized_signature(*signature_bytes);
        tarvik::fuzz::check_refused_with_message(signature);
        if (signature) FUZZ_CHECK(signature->bytes() == *signature_bytes);
    }
    return 0;
}
