// A whole getProgramAccounts reply body. The fast reader may decline any
// body, but what it takes must be exactly what the generic reading gives.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/check.hpp"
#include "rpc-client-api/keyed_accounts_reader.hpp"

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

    // The whole reading is the one or the other.
    CollectingSink whole;
    const auto read = reader.read(body, whole);
    FUZZ_CHECK(read.has_value() == generic.has_value());
    if (read) FUZZ_CHECK(whole.pairs == *generic);
    return 0;
}
