// The result of suix_getCoins: one page of coins and the cursor.

#include "fuzz/check.hpp"
#include "fuzz/json_input.hpp"
#include "sui/node_client/rpc_types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = tarvik::fuzz::parse_json(tarvik::fuzz::as_text(data, size));
    if (!value) return 0;
    auto page = sui::CoinPage::from_json(*value, "/result");
    tarvik::fuzz::check_refused_with_message(page);
    if (page) {
        for (const auto& coin : page->data) FUZZ_CHECK(coin.object_ref().object_id == coin.coin_object_id);
    }
    return 0;
}
