/*
 * Parses the apiVersion text of a reply context as a semantic version, and reads reply contexts
 * and program-account replies from JSON. A version is cut apart from the right: build metadata
 * after the first '+', then the pre-release after the first '-' in what is left, then exactly
 * three dot-separated numbers. Each part is checked for digits, leading zeros and overflow, and
 * any failure is wrapped with the full input text. Records are read through constant field tables,
 * and the KeyedAccountsReply reader tries the form with a context first and falls back to a bare
 * list.
 */
#include "rpc-client-api/response.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "common/decimal.hpp"

namespace brevane {
namespace {

using json::Value;

// Only ASCII letters, digits and '-' are allowed, so an underscore or a non-ASCII byte in an
// identifier fails.
bool is_ident_char(char c) { return tarvik::ascii::is_alnum(c) || c == '-'; }

// An empty view counts as all digits, so callers must test for emptiness before this.
bool all_digits(std::string_view s) { return std::ranges::all_of(s, tarvik::ascii::is_digit); }

// The checks run in order: empty, non-digit, leading zero, then overflow. "0" passes, "02" fails
// on the leading zero, and "-1" fails as a non-digit.
std::expected<uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (part.empty()) return std::unexpected(fmt::format("empty {} version number", what));
    if (!all_digits(part)) return std::unexpected(fmt::format("non-digit in {} version number", what));
    if (part.size() > 1 && part[0] == '0') return std::unexpected(fmt::format("leading zero in {} version number", what));
    // After the digit check, the parse can only fail on overflow: 18446744073709551616 (2^64) is
    // too large, while 18446744073709551615 is accepted.
    auto n = tarvik::parse_u64_decimal(part, tarvik::PlusSign::Refused);
    if (!n) return std::unexpected(fmt::format("{} version number too large", what));
    return *n;
}

// Splits on every dot, so "alpha.1" gives ["alpha", "1"], while "alpha..1", a leading dot or a
// trailing dot gives an empty identifier and fails.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view part, bool pre_release) {
    std::string_view what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t dot = part.find('.', start);
        std::string_view ident = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (ident.empty()) return std::unexpected(fmt::format("empty identifier in {}", what));
        for (char c : ident) {
            if (!is_ident_char(c)) return std::unexpected(fmt::format("invalid character in {}", what));
        }
        // Only purely numeric pre-release identifiers may not start with zero: "01" fails, but
        // "0a" passes, and so does "01" in build metadata.
        if (pre_release && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
            return std::unexpected("leading zero in a numeric pre-release identifier");
        }
        out.emplace_back(ident);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::expected<RpcApiVersion, std::string> parse_version(std::string_view text) {
    RpcApiVersion v;
    std::string_view rest = text;
    // Build metadata is cut off first because it may itself contain '-': in "1.0.0+a-b" that dash
    // must not start a pre-release.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = TARVIK_TRY(parse_identifiers(rest.substr(plus + 1), false));
        rest = rest.substr(0, plus);
    }
    // The first '-' left after that starts the pre-release: "1.0.0-rc.1" gives pre ["rc", "1"] and
    // leaves "1.0.0".
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre = TARVIK_TRY(parse_identifiers(rest.substr(dash + 1), true));
        rest = rest.substr(0, dash);
    }
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        size_t dot = rest.find('.');
        if (i < 2) {
            if (dot == std::string_view::npos) return std::unexpected("expected major.minor.patch");
            parts[i] = rest.substr(0, dot);
            rest = rest.substr(dot + 1);
        } else {
            if (dot != std::string_view::npos) return std::unexpected("more than three version numbers");
            parts[i] = rest;
        }
    }
    constexpr std::string_view names[3] = {"major", "minor", "patch"};
    uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
    // Each number is read with its field name, so an error reads, for example, "leading zero in
    // minor version number".
    for (int i = 0; i < 3; ++i) {
        *fields[i] = TARVIK_TRY(parse_number(parts[i], names[i]));
    }
    return v;
}

}  // namespace

// Prefixes the inner error with the whole input, for example: invalid semantic version "1.2":
// expected major.minor.patch.
std::expected<RpcApiVersion, std::string> RpcApiVersion::parse(std::string_view text) {
    auto v = parse_version(text);
    if (!v) return std::unexpected(fmt::format("invalid semantic version \"{}\": {}", text, v.error()));
    return v;
}

// Rebuilds the text in the same layout that parse reads, so "1.0.0-rc.1+b5" parses and prints back
// unchanged.
std::string RpcApiVersion::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    for (size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    for (size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

// The value must be a JSON string. A parse failure's message is moved into a tarvik::Error.
tarvik::Result<RpcApiVersion> read_api_version(const Value& value) {
    auto text = TARVIK_TRY(json::read_string_view(value));
    auto v = RpcApiVersion::parse(text);
    if (!v) return std::unexpected(tarvik::Error(std::move(v.error())));
    return std::move(*v);
}

namespace {

using enum json::Presence;
using KeyedAccountsResponse = Response<std::vector<RpcKeyedAccount>>;

// The slot must be present. apiVersion may be absent, and when it is present it is read through
// read_api_version into the optional.
constexpr json::Field<RpcResponseContext> kContextFields[] = {
    {"slot", Required, json::into<&RpcResponseContext::slot, json::read_u64>},
    {"apiVersion", Optional, json::into<&RpcResponseContext::api_version, json::optional_of<read_api_version>>},
};
// The two strings are the descriptions used in error messages, the second one for a length
// mismatch.
constexpr json::RecordShape<RpcResponseContext> kContextShape{
    "struct RpcResponseContext", "struct RpcResponseContext with 2 elements", kContextFields};

constexpr json::Field<KeyedAccountsResponse> kResponseFields[] = {
    {"context", Required, json::into<&KeyedAccountsResponse::context, read_response_context>},
    {"value", Required, json::into<&KeyedAccountsResponse::value, json::list_of<read_keyed_account>>},
};
constexpr json::RecordShape<KeyedAccountsResponse> kResponseShape{"struct Response", "struct Response with 2 elements",
                                                                  kResponseFields};

}  // namespace

tarvik::Result<RpcResponseContext> read_response_context(const Value& value) {
    return json::read_record(value, kContextShape, json::ExtraElements::ElementsInSequence);
}

tarvik::Result<Response<std::vector<RpcKeyedAccount>>> read_keyed_accounts_response(const Value& value) {
    return json::read_record(value, kResponseShape, json::ExtraElements::ElementsInSequence);
}

template <>
tarvik::Result<KeyedAccountsReply> json::from_value<KeyedAccountsReply>(const json::Value& value) {
    // The form with a context is tried first, so an object with "context" and "value" becomes the
    // variant's Response alternative, and a plain array of keyed accounts becomes the bare
    // alternative.
    if (auto contextual = read_keyed_accounts_response(value)) {
        return KeyedAccountsReply{std::move(*contextual)};
    }
    if (auto bare = json::read_list<RpcKeyedAccount>(value, read_keyed_account)) {
        return KeyedAccountsReply{std::move(*bare)};
    }
    // When neither form reads, both inner errors are dropped and the error names only
    // OptionalContext.
    return json::no_variant_matched("OptionalContext");
}

}  // namespace brevane
