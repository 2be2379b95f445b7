#pragma once
// An in-process Sui full node for tests, on top of FakeHttpServer: it answers
// the JSON-RPC methods the service uses from state the test sets, checks the
// signatures of every executed transaction, and records every call.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sui/encoding/object_id.hpp"
#include "support/fake_http.hpp"

namespace tarvik::testing {

struct SuiRpcCall {
    std::string method;
    nlohmann::ordered_json params;  // null when the request carried none
};

struct SuiExecution {
    std::vector<std::uint8_t> tx_bytes;
    std::vector<std::vector<std::uint8_t>> signatures;  // decoded, in the order sent
    std::string digest;                                  // Base58 transaction digest
    bool signatures_valid = false;
};

class FakeSuiNode {
public:
    using Json = nlohmann::ordered_json;

    FakeSuiNode();
    FakeSuiNode(const FakeSuiNode&) = delete;
    FakeSuiNode& operator=(const FakeSuiNode&) = delete;

    std::string url() const { return http_.url("/"); }

    // suix_getReferenceGasPrice's result; "1000" unless set.
    void set_reference_gas_price(Json result);
    // An object as sui_getObject's `data` member, answered for its "objectId".
    void put_object(Json data);
    // Any sui_getObject result for `id` (an error object, an empty reply...).
    void put_object_result(const sui::ObjectID& id, Json result);
    // suix_getCoins's result; an empty page unless set.
    void set_coin_page(Json result);
    // The answer to an execution whose signatures check out; its "digest" is
    // replaced by the submitted transaction's. Effects of success unless set.
    void set_execution_result(Json result);
    // The execution's answer leaves out "objectChanges" (reads still have them).
    void omit_object_changes_in_execution(bool omit = true);
    // Reads of an executed transaction answer its execution result; the
    // first `n` reads come without "objectChanges".
    void set_reads_without_object_changes(std::size_t n);
    // Rewrites each read's answer; `read` counts from 0.
    void set_read_hook(std::function<Json(std::size_t read, Json result)> hook);
    // The next call of `method` gets this JSON-RPC error instead of its result.
    void fail_next(const std::string& method, int code, const std::string& message);
    // The next call of `method` gets this HTTP status and no JSON.
    void reject_next(const std::string& method, int status);

    // Every call, rpc.discover included, in arrival order.
    std::vector<SuiRpcCall> calls() const;
    std::vector<std::string> methods() const;
    std::vector<SuiExecution> executions() const;
    std::vector<FakeRequest> http_requests() const { return http_.requests(); }

    // ---- object data builders ----
    static Json package_object(const sui::ObjectID& id, std::uint64_t version,
                               const std::map<std::string, std::vector<std::uint8_t>>& modules,
                               Json type_origin_table = Json::array(), Json linkage_table = Json::object());
    static Json shared_object(const sui::ObjectID& id, const std::string& type, std::uint64_t version,
                              std::uint64_t initial_shared_version);
    static Json address_owned_object(const sui::ObjectID& id, const std::string& type, std::uint64_t version,
                                     const sui::SuiAddress& owner);
    static Json coin_page(const std::vector<sui::ObjectRef>& coins);

private:
    FakeReply handle(const FakeRequest& request);
    Json execute(const Json& params, Json& error);
    Json read_transaction(const Json& params, Json& error);

    mutable std::mutex mutex_;
    Json gas_price_ = "1000";
    std::map<sui::ObjectID, Json> objects_;
    Json coin_page_;
    Json execution_result_;
    std::map<std::string, Json> executed_;  // by digest
    bool omit_changes_in_execution_ = false;
    std::size_t reads_without_changes_ = 0;
    std::size_t reads_ = 0;
    std::function<Json(std::size_t, Json)> read_hook_;
    struct Failure {
        int http_status = 0;
        Json error;
    };
    std::map<std::string, std::deque<Failure>> failures_;
    std::vector<SuiRpcCall> calls_;
    std::vector<SuiExecution> executions_;

    FakeHttpServer http_;  // last: stops before the state goes away
};

}  // namespace tarvik::testing
