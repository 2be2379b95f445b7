// A whole getProgramAccounts reply body. The fast reader may decline any
// body, but what it takes must be exactly what the generic reading gives.

#include <string>
#include <utility>
#include <vector>

#include "fuzz/check.hpp"
#include "rpc-client-api/keyed_accounts.hpp"
#include "rpc-client-api/response.hpp"
#include "rpc-client/http_sender.hpp"
#include "rpc-client/keyed_accounts_reader.hpp"

namespace {

using Pairs = std::vector<std::pair<brevane::Pubkey, brevane::Account>>;

class CollectingSink final : public brevane::KeyedAccountsSink {
public:
    bool wants_expected_count() const override { return true; }
    void expect(size_t entries) override { expected = entries; }
    bool take(const brevane::KeyedAccountFields& entry) override {
        auto pair = brevane::convert_keyed_account(entry);
        if (!pair) return false;
        pairs.push_back(std::move(*pair));
        return true;
    }

    std::optional<size_t> expected;
    Pairs pairs;
};

// Where the generic reading fails, it must say why.
std::optional<Pairs> generic_reading(std::string_view body) {
    const brevane::RpcRequest request(brevane::RpcRequest::GetProgramAccounts);
    auto value = brevane::read_reply_body(body);
    if (!value) {
        FUZZ_CHECK(!value.error().to_string().empty());
        return std::nullopt;
    }
    auto reply = brevane::json::from_value<brevane::KeyedAccountsReply>(*value);
    if (!reply) {
        FUZZ_CHECK(!reply.error().message.empty());
        return std::nullopt;
    }
    auto pairs = brevane::parse_keyed_accounts(std::move(*reply).into_value(), request);
    if (!pairs) {
        FUZZ_CHECK(!pairs.error().to_string().empty());
        return std::nullopt;
    }
    return std::move(*pairs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const brevane::KeyedAccountsReader reader;
    const std::string_view input = tarvik::fuzz::as_text(data, size);

    std::string body(input);
    CollectingSink sink;
    const bool taken = reader.read(body, sink);
    FUZZ_CHECK(body == input);

    const auto generic = generic_reading(input);
    if (taken) {
        FUZZ_CHECK(generic.has_value());
        FUZZ_CHECK(sink.pairs == *generic);
        if (sink.expected) FUZZ_CHECK(*sink.expected == sink.pairs.size());
    }
    return 0;
}
