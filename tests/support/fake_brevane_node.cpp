/*
 * Generates deterministic account entries and JSON-RPC reply bodies for a fake chain node, and
 * installs them on a FakeHttpServer. Account bytes come from a seeded mixing function, so the same
 * index and length give the same address, data and lamports. The serve_ methods install standing
 * handlers, and two of them read each request's id and echo it back. The reply_ methods each hand
 * the server one finished reply.
 */
#include "support/fake_brevane_node.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/base58.hpp"
#include "common/base64.hpp"

namespace tarvik::testing {
namespace {

// splitmix64: a fixed, cheap series.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

void fill(std::span<uint8_t> out, uint64_t seed) {
    // Byte i takes bits 24 to 31 of the mix of the scaled seed plus i, so different seeds start
    // far apart in the series.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(mix(seed * 1'000'003 + i) >> 24);
}

std::string owner_text() {
    std::array<uint8_t, 32> owner{};
    // A fixed seed, so every generated account shares this one owner.
    fill(owner, 0xfeed);
    return base58_encode(owner);
}

uint64_t request_id(const FakeRequest& request) {
    // Parses without exceptions. A malformed body yields a discarded value, which is not an
    // object, so the id falls back to 0.
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.contains("id") && body["id"].is_number_unsigned()) return body["id"].get<uint64_t>();
    return 0;
}

FakeReply json_reply(std::string body, int status = 200) {
    return FakeReply{.status = status, .headers = {{"content-type", "application/json"}}, .body = std::move(body)};
}

}  // namespace

GeneratedAccount generated_account(size_t index, size_t data_len) {
    GeneratedAccount account;
    std::array<uint8_t, 32> key{};
    // Key seeds start at 1 and data seeds at 0x10000, so an account's address and its data come
    // from separate stretches of the series.
    fill(key, index + 1);
    account.pubkey = base58_encode(key);
    account.data.resize(data_len);
    fill(account.data, index + 0x10000);
    if (data_len > 0) account.data[0] = 1;
    if (data_len > 40) account.data[40] = 0;
    // Computed once, on first use, and then assigned to each account.
    static const std::string owner = owner_text();
    account.owner = owner;
    account.lamports = mix(index) % 1'000'000'000'000ULL;
    account.rent_epoch = UINT64_MAX;
    return account;
}

std::string keyed_account_json(const GeneratedAccount& account) {
    return fmt::format(
        R"({{"pubkey":"{}","account":{{"lamports":{},"data":["{}","base64"],"owner":"{}","executable":false,"rentEpoch":{},"space":{}}}}})",
        account.pubkey, account.lamports, base64_encode(account.data), account.owner, account.rent_epoch,
        account.data.size());
}

std::string program_accounts_reply(size_t count, size_t data_len, uint64_t id) {
    std::string result = "[";
    // A rough size estimate: base64 adds a third to the data, plus about 250 bytes of fixed JSON
    // per entry. For 121-byte data that reserves 161 + 250 = 411 bytes per entry.
    if (count > 0) result.reserve(count * (data_len * 4 / 3 + 250));
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) result += ',';
        result += keyed_account_json(generated_account(i, data_len));
    }
    result += ']';
    return result_reply(result, id);
}

std::string result_reply(std::string_view result_json, uint64_t id) {
    std::string out;
    out.reserve(result_json.size() + 48);
    out += R"({"jsonrpc":"2.0","result":)";
    out += result_json;
    out += fmt::format(R"(,"id":{}}})", id);
    return out;
}

std::string error_reply(int64_t code, std::string_view message, std::optional<std::string_view> data_json,
                        uint64_t id) {
    // The message goes through JSON string escaping. data_json is pasted in as written, so it must
    // already be valid JSON.
    std::string error = fmt::format(R"({{"code":{},"message":{})", code, nlohmann::json(message).dump());
    if (data_json) error += fmt::format(R"(,"data":{})", *data_json);
    error += '}';
    return fmt::format(R"({{"jsonrpc":"2.0","error":{},"id":{}}})", error, id);
}

FakeBrevaneNode::FakeBrevaneNode(size_t count, size_t data_len) { serve_accounts(count, data_len); }

void FakeBrevaneNode::serve_accounts(size_t count, size_t data_len) {
    // Built with id 0 and then trimmed. The fixed prefix is skipped and everything from the last
    // ,"id": onward is dropped, leaving only the result array for serve_result to wrap again per
    // request.
    std::string result = program_accounts_reply(count, data_len, 0);
    // Keep only the "result" text; the id is filled in per request.
    const size_t start = std::string_view(R"({"jsonrpc":"2.0","result":)").size();
    result = result.substr(start, result.rfind(",\"id\":") - start);
    serve_result(std::move(result));
}

void FakeBrevaneNode::serve_result(std::string result_json) {
    http_.set_handler([result = std::move(result_json)](const FakeRequest& request) {
        // The id is read afresh from each request, so each request gets its own id back, or 0 when
        // it has no usable one.
        return json_reply(result_reply(result, request_id(request)));
    });
}

void FakeBrevaneNode::serve_body(std::string body, int status) {
    http_.set_handler([body = std::move(body), status](const FakeRequest&) { return json_reply(body, status); });
}

void FakeBrevaneNode::reply_error(int64_t code, std::string message, std::optional<std::string> data_json) {
    std::optional<std::string_view> data;
    if (data_json) data = *data_json;
    http_.reply(json_reply(error_reply(code, message, data)));
}

void FakeBrevaneNode::reply_too_many_requests(std::optional<std::string> retry_after) {
    // Carries only the status and an optional retry-after header: no content-type and no body.
    FakeReply reply{.status = 429};
    if (retry_after) reply.headers.emplace_back("retry-after", *retry_after);
    http_.reply(std::move(reply));
}

void FakeBrevaneNode::reply_status(int status, std::string body) {
    http_.reply(FakeReply{.status = status, .body = std::move(body)});
}

void FakeBrevaneNode::reply_body(std::string body, int status) { http_.reply(json_reply(std::move(body), status)); }

}  // namespace tarvik::testing
