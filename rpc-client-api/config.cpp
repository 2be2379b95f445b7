/*
 * Converts account encodings to and from their JSON text through one table, and builds the JSON
 * options object of getProgramAccounts. The config's to_json calls the filter to_json for each
 * filter. or_null turns unset optional members into JSON null. Commitment is left out when unset.
 */
#include "rpc-client-api/config.hpp"

#include <array>

namespace brevane {
namespace {

// The enum value is the index: each position must match UiAccountEncoding's enumerator order, or
// both to_string and ui_account_encoding_from_text map to the wrong text.
constexpr std::array<std::string_view, 5> kEncodingTexts = {"binary", "base58", "base64", "jsonParsed", "base64+zstd"};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Calls `write` only when the optional holds a value; otherwise the member becomes JSON null, so
// the key is still written.
template <class T, class Write>
json::Value or_null(const std::optional<T>& value, Write&& write) {
    return value ? write(*value) : json::Value(nullptr);
}

}  // namespace

// The enum's numeric value indexes the table directly, e.g. Base64 (2) gives "base64".
std::string_view to_string(UiAccountEncoding encoding) { return kEncodingTexts[static_cast<size_t>(encoding)]; }

// Linear, exact and case-sensitive match over the table: "base64+zstd" gives Base64Zstd, while
// "Base64" gives nullopt. The matching index is cast back to the enum.
std::optional<UiAccountEncoding> ui_account_encoding_from_text(std::string_view text) {
    for (size_t i = 0; i < kEncodingTexts.size(); ++i) {
        if (kEncodingTexts[i] == text) return static_cast<UiAccountEncoding>(i);
    }
    return std::nullopt;
}

json::Value to_json(const AccountFilter& filter) {
    return std::visit(
        Overloaded{
            [](const AccountFilter::DataSize& f) {
                json::Value out = json::Value::object();
                out["dataSize"] = f.size;
                return out;
            },
            [](const AccountFilter::Memcmp& f) {
                json::Value memcmp = json::Value::object();
                memcmp["offset"] = f.filter.offset;
                // Writes the encoding name and the bytes side by side in the memcmp object. Bytes
                // become a JSON array of numbers, e.g. {1, 2} gives [1,2]. The base58 and base64
                // texts are passed through unchecked.
                std::visit(Overloaded{
                               [&](const ByteMatchEncoding::Base58& b) {
                                   memcmp["encoding"] = "base58";
                                   memcmp["bytes"] = b.text;
                               },
                               [&](const ByteMatchEncoding::Base64& b) {
                                   memcmp["encoding"] = "base64";
                                   memcmp["bytes"] = b.text;
                               },
                               [&](const ByteMatchEncoding::Bytes& b) {
                                   memcmp["encoding"] = "bytes";
                                   json::Value bytes = json::Value::array();
                                   for (uint8_t byte : b.bytes) bytes.push_back(byte);
                                   memcmp["bytes"] = std::move(bytes);
                               },
                           },
                           f.filter.bytes.value);
                json::Value out = json::Value::object();
                out["memcmp"] = std::move(memcmp);
                return out;
            },
            [](const AccountFilter::TokenAccountState&) { return json::Value("tokenAccountState"); },
        },
        filter.value);
}

json::Value to_json(const RpcProgramAccountsConfig& config) {
    const auto& options = config.account_options;
    json::Value out = json::Value::object();
    // Absent filters give null, while a present but empty list gives [].
    out["filters"] = or_null(config.filters, [](const std::vector<AccountFilter>& filters) {
        json::Value list = json::Value::array();
        for (const auto& f : filters) list.push_back(to_json(f));
        return list;
    });
    out["encoding"] = or_null(options.encoding, [](UiAccountEncoding e) { return json::Value(to_string(e)); });
    out["dataSlice"] = or_null(options.data_slice, [](const UiDataSliceConfig& slice) {
        json::Value s = json::Value::object();
        s["offset"] = slice.offset;
        s["length"] = slice.length;
        return s;
    });
    // The only member that is omitted rather than nulled when unset.
    if (options.commitment) out["commitment"] = to_string(options.commitment->commitment);
    out["minContextSlot"] = or_null(options.min_context_slot, [](uint64_t slot) { return json::Value(slot); });
    out["withContext"] = or_null(config.with_context, [](bool b) { return json::Value(b); });
    out["sortResults"] = or_null(config.sort_results, [](bool b) { return json::Value(b); });
    return out;
}

}  // namespace brevane
