#pragma once
// Reports each created sweep account to the completion service (HTTP JSON).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/http.hpp"

namespace tarvik {

struct CreateSweepAccountRequest {
    std::string sui_address;
    std::uint8_t msg_version = 0;
    std::uint64_t msg_id = 0;
    std::string inbox_msg_hash;

    bool operator==(const CreateSweepAccountRequest&) const = default;
};

struct CompletionResponse {
    std::string id;
    std::string status;
    std::string proof_hash;

    bool operator==(const CompletionResponse&) const = default;
};

// The compact JSON body of a request, keys in their fixed order.
std::string completion_request_body(const CreateSweepAccountRequest& request);

// Reads a reply body: an object with "id", "status" and "proof_hash" as strings,
// each exactly once (other keys ignored), or an array of exactly three strings.
// nullopt when the body is anything else.
std::optional<CompletionResponse> read_completion_response(std::string_view body);

class CompletionServiceClient {
public:
    // Bounds one report as a whole, so a service that never answers cannot hold the crank.
    static constexpr std::chrono::milliseconds kCallTimeout{60'000};

    // Drops every trailing "/" and checks nothing else; fails only when the
    // HTTP client cannot be created (TLS back end).
    static Result<CompletionServiceClient> create(std::string_view base_url,
                                                  std::chrono::milliseconds call_timeout = kCallTimeout);

    // One POST to "<base_url>/complete/create-sweep-account"; never retried.
    // A failure carries one message and no cause.
    Result<CompletionResponse> create_sweep_account(const CreateSweepAccountRequest& request) const;

    const std::string& base_url() const { return base_url_; }

private:
    CompletionServiceClient(std::string base_url, std::shared_ptr<http::Client> http_client);

    std::string base_url_;
    std::shared_ptr<http::Client> http_client_;
};

}  // namespace tarvik
