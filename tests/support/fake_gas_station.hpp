#pragma once
// An in-process gas station on 127.0.0.1 that records every call and answers
// as the test scripts it: a reply, a status, arbitrary bytes, or no answer.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

namespace tarvik::testing {

struct GasStationCall {
    std::string method;  // the HTTP/2 path, e.g. "/gasstation.GasStation/SponsorTransaction"
    std::multimap<std::string, std::string> metadata;
    std::string request;  // the request message's bytes
};

struct GasStationReply {
    enum class Kind { Bytes, Status, NoMessage, Hang };
    Kind kind = Kind::Bytes;
    std::string bytes;
    grpc::StatusCode code = grpc::StatusCode::OK;
    std::string message;

    static GasStationReply of(const google::protobuf::Message& reply);
    // Sent as the message whatever they hold: malformed or oversized replies.
    static GasStationReply raw(std::string bytes);
    static GasStationReply status(grpc::StatusCode code, std::string message = {});
    // Status OK without any message.
    static GasStationReply no_message();
    // No answer until release(), shutdown or the caller gives up.
    static GasStationReply hang();
};

class FakeGasStation {
public:
    // Decides the reply to a call that no scripted reply is left for.
    using Handler = std::function<GasStationReply(const GasStationCall&)>;

    // Listens on 127.0.0.1:`port`; 0 picks a free port.
    explicit FakeGasStation(int port = 0);
    ~FakeGasStation();
    FakeGasStation(const FakeGasStation&) = delete;
    FakeGasStation& operator=(const FakeGasStation&) = delete;

    int port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"

    // Queues a reply for the next unanswered call; queued replies go out in order.
    void script(GasStationReply reply);
    // Without a handler an unscripted call gets an empty message.
    void set_handler(Handler handler);

    std::vector<GasStationCall> calls() const;
    // Records and answers a call that reached the test some other way (a raw
    // HTTP/2 peer in front), exactly as a call over gRPC would be.
    GasStationReply answer(const GasStationCall& call);
    // Ends every hanging call with CANCELLED.
    void release();
    // Stops listening and ends every call; the destructor does it too.
    void shutdown();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvik::testing
