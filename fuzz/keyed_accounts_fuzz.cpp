// A whole getProgramAccounts reply body. The fast reader may decline any
// body, but what it takes must be exactly what the generic reading gives,
// and the generic reading must give what reading the body whole gives.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/check.hpp"
#include "rpc-client-api/response.hpp"
#include "rpc-client/keyed_accounts_reader.hpp"
#include "rpc-client/reply.hpp"

namespace {

class CollectingSink final : public brevane::KeyedAccountsSink {
public:
    bool wants_expected_count() const override { return true; }
    void expect(size_t entries) override { expected = entries; }
    void take(std::pair<brevane::Pubkey, brevane::Account> pair) override { pairs.push_back(std::move(pair)); }
    void clear() override {
        expected.reset();
        pairs.clear();
    }

    std::optional<size_t> expected;
    brevane::ProgramAccounts pairs;
};

const std::string kDecodedBound = "error decoding response body: decoded account data larger than 536870912 bytes";

brevane::ClientResult<brevane::ProgramAccounts> whole_value_reading(std::string_view body) {
    const brevane::RpcRequest request(brevane::RpcRequest::GetProgramAccounts);
    auto value = TARVIK_TRY(brevane::read_reply_body(body));
    auto reply = brevane::json::from_value<brevane::KeyedAccountsReply>(value);
    if (!reply) {
        return std::unexpected(brevane::client_error::Error(
            brevane::client_error::ErrorKind::JsonFailure{std::move(reply.error())}, request));
    }
    return brevane::parse_keyed_accounts(std::move(*reply).into_value(), request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const brevane::KeyedAccountsReader reader;
    const std::string_view input = tarvik::fuzz::as_text(data, size);

    std::string body(input);
    CollectingSink sink;
    const bool taken = reader.read_fast(body, sink);
    FUZZ_CHECK(body == input);
    if (taken && sink.expected) FUZZ_CHECK(*sink.expected == sink.pairs.size());

    // Where the generic reading fails, it must say why; where the fast one
    // took the body, the generic one reads the same pairs.
    const auto generic = brevane::read_program_accounts_reply(input);
    if (!generic) FUZZ_CHECK(!generic.error().to_string().empty());
    if (taken) FUZZ_CHECK(generic && sink.pairs == *generic);

    // The generic reading streams; it comes to the outcome of reading the
    // body as one value. The decoded-data bound also counts a "result" that
    // a later one replaces, which the whole value never decodes.
    const auto tree = whole_value_reading(input);
    if (generic.has_value() != tree.has_value() ||
        (generic ? *generic != *tree : generic.error().to_string() != tree.error().to_string())) {
        FUZZ_CHECK(!generic && generic.error().to_string() == kDecodedBound);
    }

    // The whole reading is the one or the other.
    CollectingSink whole;
    const auto read = reader.read(body, whole);
    FUZZ_CHECK(read.has_value() == generic.has_value());
    if (read) FUZZ_CHECK(whole.pairs == *generic);
    return 0;
}
