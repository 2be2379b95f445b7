#pragma once
// Options of the getProgramAccounts request and their JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rpc-client-api/json_read.hpp"
#include "sdk/commitment_config.hpp"

namespace brevane {

enum class UiAccountEncoding : uint8_t {
    Binary,  // legacy name; yields no bytes
    Base58,
    Base64,
    JsonParsed,
    Base64Zstd,
};

// The JSON text: "binary", "base58", "base64", "jsonParsed", "base64+zstd".
std::string_view to_string(UiAccountEncoding encoding);
std::optional<UiAccountEncoding> ui_account_encoding_from_text(std::string_view text);

struct UiDataSliceConfig {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The bytes a memcmp filter compares, in one of three encodings.
struct ByteMatchEncoding {
    struct Base58 {
        std::string text;
    };
    struct Base64 {
        std::string text;
    };
    struct Bytes {
        std::vector<uint8_t> bytes;
    };
    std::variant<Base58, Base64, Bytes> value;
};

struct ByteMatchFilter {
    uint64_t offset = 0;
    ByteMatchEncoding bytes;
};

struct AccountFilter {
    struct DataSize {
        uint64_t size = 0;
    };
    struct Memcmp {
        ByteMatchFilter filter;
    };
    struct TokenAccountState {};
    std::variant<DataSize, Memcmp, TokenAccountState> value;

    static AccountFilter data_size(uint64_t size) { return {DataSize{size}}; }
    static AccountFilter memcmp_bytes(uint64_t offset, std::vector<uint8_t> bytes) {
        return {Memcmp{ByteMatchFilter{offset, {ByteMatchEncoding::Bytes{std::move(bytes)}}}}};
    }
    static AccountFilter memcmp_base58(uint64_t offset, std::string text) {
        return {Memcmp{ByteMatchFilter{offset, {ByteMatchEncoding::Base58{std::move(text)}}}}};
    }
    static AccountFilter memcmp_base64(uint64_t offset, std::string text) {
        return {Memcmp{ByteMatchFilter{offset, {ByteMatchEncoding::Base64{std::move(text)}}}}};
    }
    static AccountFilter token_account_state() { return {TokenAccountState{}}; }
};

struct AccountQueryOptions {
    std::optional<UiAccountEncoding> encoding;
    std::optional<UiDataSliceConfig> data_slice;
    std::optional<CommitmentConfig> commitment;
    std::optional<uint64_t> min_context_slot;
};

struct RpcProgramAccountsConfig {
    std::optional<std::vector<AccountFilter>> filters;
    AccountQueryOptions account_options;  // written flattened into the same object
    std::optional<bool> with_context;
    std::optional<bool> sort_results;
};

json::Value to_json(const AccountFilter& filter);
// Members in a fixed order; "commitment" is left out when unset, the others are null.
json::Value to_json(const RpcProgramAccountsConfig& config);

}  // namespace brevane
