#pragma once
// A brevane chain node for tests: answers getProgramAccounts with generated
// accounts, and plays scripted JSON-RPC errors, HTTP statuses and garbage.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_http.hpp"

namespace tarvik::testing {

// One generated account: its Base58 address, its data and its owner, so
// tests can check the decoding.
struct GeneratedAccount {
    std::string pubkey;
    std::vector<uint8_t> data;
    std::string owner;
    uint64_t lamports = 0;
    uint64_t rent_epoch = 0;
};

// Account `index` of a deterministic series: data of `data_len` bytes with 1
// at offset 0 and 0 at offset 40 (where it reaches), a pseudo-random address.
GeneratedAccount generated_account(size_t index, size_t data_len = 121);

// The JSON of one entry as a node writes it ("data" as base64).
std::string keyed_account_json(const GeneratedAccount& account);

// A whole reply body: {"jsonrpc":"2.0","result":[...],"id":ID} with `count`
// generated entries.
std::string program_accounts_reply(size_t count, size_t data_len = 121, uint64_t id = 0);

// {"jsonrpc":"2.0","result":RESULT,"id":ID} around a result written by hand.
std::string result_reply(std::string_view result_json, uint64_t id = 0);

// {"jsonrpc":"2.0","error":{"code":..,"message":..[,"data":..]},"id":ID}
std::string error_reply(int64_t code, std::string_view message, std::optional<std::string_view> data_json = {},
                        uint64_t id = 0);

class FakeBrevaneNode {
public:
    // Answers every request with `count` generated accounts until told otherwise.
    explicit FakeBrevaneNode(size_t count = 0, size_t data_len = 121);

    std::string url() const { return http_.url("/"); }
    FakeHttpServer& http() { return http_; }

    // The standing answer, echoing each request's id.
    void serve_accounts(size_t count, size_t data_len = 121);
    // A "result" written by hand, echoing each request's id.
    void serve_result(std::string result_json);
    // A body sent as it is, for any request.
    void serve_body(std::string body, int status = 200);

    // Played once each, in order, before the standing answer.
    void reply_error(int64_t code, std::string message, std::optional<std::string> data_json = {});
    void reply_too_many_requests(std::optional<std::string> retry_after = {});
    void reply_status(int status, std::string body = {});
    void reply_body(std::string body, int status = 200);

    std::vector<FakeRequest> requests() const { return http_.requests(); }

private:
    FakeHttpServer http_;
};

}  // namespace tarvik::testing
