#include "rpc-client-api/config.hpp"

#include <gtest/gtest.h>

#include "rpc-client-api/request.hpp"
#include "sdk/pubkey.hpp"

namespace brevane {
namespace {

TEST(ProgramAccountsConfig, CountRequestBody) {
    RpcProgramAccountsConfig config;
    config.filters = std::vector<AccountFilter>{AccountFilter::memcmp_bytes(0, {0x01}),
                                                AccountFilter::memcmp_bytes(40, {0x00})};
    config.account_options.encoding = UiAccountEncoding::Base64;
    config.account_options.commitment = CommitmentConfig::processed();

    auto program = Pubkey::from_str("daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP");
    ASSERT_TRUE(program);
    json::Value params = json::Value::array({program->to_string(), to_json(config)});
    EXPECT_EQ(RpcRequest(RpcRequest::GetProgramAccounts).build_request_json(0, std::move(params)).dump(),
              R"({"jsonrpc":"2.0","id":0,"method":"getProgramAccounts","params":["daddaSkJHzai1p6u77S8gZQVaLnYgZzdA81LKxr2tPP",)"
              R"({"filters":[{"memcmp":{"offset":0,"encoding":"bytes","bytes":[1]}},{"memcmp":{"offset":40,"encoding":"bytes","bytes":[0]}}],)"
              R"("encoding":"base64","dataSlice":null,"commitment":"processed","minContextSlot":null,"withContext":null,"sortResults":null}]})");
}

TEST(ProgramAccountsConfig, JsonForms) {
    struct Case {
        RpcProgramAccountsConfig config;
        std::string json;
    };
    RpcProgramAccountsConfig all;
    all.filters = std::vector<AccountFilter>{AccountFilter::data_size(165), AccountFilter::token_account_state(),
                                             AccountFilter::memcmp_base58(8, "2g"),
                                             AccountFilter::memcmp_base64(9, "AQI=")};
    all.account_options = {UiAccountEncoding::Base64Zstd, UiDataSliceConfig{4, 16}, CommitmentConfig::finalized(),
                           77};
    all.with_context = true;
    all.sort_results = false;
    const Case cases[] = {
        // Unset commitment leaves the member out; everything else unset is null.
        {RpcProgramAccountsConfig{},
         R"({"filters":null,"encoding":null,"dataSlice":null,"minContextSlot":null,"withContext":null,"sortResults":null})"},
        {all,
         R"({"filters":[{"dataSize":165},"tokenAccountState",{"memcmp":{"offset":8,"encoding":"base58","bytes":"2g"}},)"
         R"({"memcmp":{"offset":9,"encoding":"base64","bytes":"AQI="}}],"encoding":"base64+zstd",)"
         R"("dataSlice":{"offset":4,"length":16},"commitment":"finalized","minContextSlot":77,"withContext":true,"sortResults":false})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.config).dump(), c.json);

    RpcProgramAccountsConfig empty_filters;
    empty_filters.filters = std::vector<AccountFilter>{};
    EXPECT_TRUE(to_json(empty_filters).dump().starts_with(R"({"filters":[],)"));
}

TEST(ProgramAccountsConfig, EncodingTexts) {
    const std::pair<UiAccountEncoding, std::string_view> cases[] = {
        {UiAccountEncoding::Binary, "binary"},         {UiAccountEncoding::Base58, "base58"},
        {UiAccountEncoding::Base64, "base64"},         {UiAccountEncoding::JsonParsed, "jsonParsed"},
        {UiAccountEncoding::Base64Zstd, "base64+zstd"},
    };
    for (auto [encoding, text] : cases) {
        EXPECT_EQ(to_string(encoding), text);
        EXPECT_EQ(ui_account_encoding_from_text(text), encoding);
    }
    EXPECT_FALSE(ui_account_encoding_from_text("BASE64"));
    EXPECT_EQ(to_string(CommitmentTier::confirmed), "confirmed");
}

}  // namespace
}  // namespace brevane
