/*
 * Runs a generic gRPC callback server on loopback that accepts any method, turns each call into a
 * GasStationCall and asks a shared reply script how to answer it. Each call gets its own Reactor,
 * which reads one request message and records the call. The Reactor then writes bytes, finishes
 * with a status, or parks itself in the hanging set. Impl's mutex guards every reactor's finished
 * flag and that set, so release() and cancellation never both finish one call. shutdown() releases
 * the hanging calls before stopping the server.
 */
#include "support/fake_gas_station.hpp"

#include <mutex>
#include <set>
#include <stdexcept>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include "support/reply_script.hpp"

namespace tarvik::testing {

// Declared ahead so that Impl can hold pointers to hanging calls.
class Reactor;

struct FakeGasStation::Impl : grpc::CallbackGenericService {
    std::unique_ptr<grpc::Server> server;
    int port = 0;

    // The script starts from an empty raw reply, matching the header's promise that an unscripted
    // call without a handler gets an empty message.
    ReplyScript<GasStationCall, GasStationReply> script{GasStationReply::raw("")};
    mutable std::mutex mutex;
    std::set<Reactor*> hanging;

    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;
};

// One call: read the request, then answer as told.
class Reactor final : public grpc::ServerGenericBidiReactor {
public:
    Reactor(FakeGasStation::Impl& owner, grpc::GenericCallbackServerContext& context) : owner_(owner) {
        call_.method = context.method();
        for (const auto& [key, value] : context.client_metadata()) {
            call_.metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
        }
        // Only one read is ever started, so a second client message is never read.
        StartRead(&request_);
    }

    void OnReadDone(bool ok) override {
        if (!ok) {
            // The client closed, or the call broke, before any message arrived.
            finish_once(grpc::Status(grpc::StatusCode::INTERNAL, "no request message"));
            return;
        }
        // A ByteBuffer may hold several slices; they are joined into one string of request bytes.
        std::vector<grpc::Slice> slices;
        (void)request_.Dump(&slices);
        for (const auto& s : slices) call_.request.append(reinterpret_cast<const char*>(s.begin()), s.size());

        const auto reply = owner_.script.answer(call_);
        switch (reply.kind) {
            case GasStationReply::Kind::Bytes: {
                {
                    std::lock_guard lock(owner_.mutex);
                    // A cancel may already have finished the call.
                    if (finished_) return;
                    finished_ = true;
                }
                grpc::Slice slice(reply.bytes);
                reply_ = grpc::ByteBuffer(&slice, 1);
                StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);
                return;
            }
            case GasStationReply::Kind::Status:
                finish_once(grpc::Status(reply.code, reply.message));
                return;
            case GasStationReply::Kind::NoMessage:
                finish_once(grpc::Status::OK);
                return;
            case GasStationReply::Kind::Hang: {
                std::lock_guard lock(owner_.mutex);
                // Skipped if a cancel got in first; otherwise the call would sit in the set after
                // it had ended.
                if (!finished_) owner_.hanging.insert(this);
                return;
            }
        }
    }

    void OnCancel() override { finish_once(grpc::Status(grpc::StatusCode::CANCELLED, "cancelled")); }
    // Runs once gRPC is done with the call, because the reactor owns itself.
    void OnDone() override { delete this; }

    // Finish exactly once, whoever gets there first; release() marks the
    // calls it takes over under the same lock, so none is finished twice.
    void finish_once(const grpc::Status& status) {
        {
            std::lock_guard lock(owner_.mutex);
            if (finished_) return;
            finished_ = true;
            // Keeps release() from finishing this call a second time later.
            owner_.hanging.erase(this);
        }
        Finish(status);
    }

    bool finished_ = false;  // guarded by owner_.mutex

private:
    FakeGasStation::Impl& owner_;
    GasStationCall call_;
    grpc::ByteBuffer request_;
    grpc::ByteBuffer reply_;
};

grpc::ServerGenericBidiReactor* FakeGasStation::Impl::CreateReactor(grpc::GenericCallbackServerContext* context) {
    return new Reactor(*this, *context);
}

GasStationReply GasStationReply::of(const google::protobuf::Message& reply) {
    return raw(reply.SerializeAsString());
}

GasStationReply GasStationReply::raw(std::string bytes) {
    GasStationReply r;
    r.kind = Kind::Bytes;
    r.bytes = std::move(bytes);
    return r;
}

GasStationReply GasStationReply::status(grpc::StatusCode code, std::string message) {
    GasStationReply r;
    r.kind = Kind::Status;
    r.code = code;
    r.message = std::move(message);
    return r;
}

GasStationReply GasStationReply::no_message() {
    GasStationReply r;
    r.kind = Kind::NoMessage;
    return r;
}

GasStationReply GasStationReply::hang() {
    GasStationReply r;
    r.kind = Kind::Hang;
    return r;
}

FakeGasStation::FakeGasStation(int port) : impl_(std::make_unique<Impl>()) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &impl_->port);
    builder.RegisterCallbackGenericService(impl_.get());
    impl_->server = builder.BuildAndStart();
    // AddListeningPort writes the bound port only when the server starts. A 0 there means nothing
    // was bound, for example because the port was taken.
    if (!impl_->server || impl_->port == 0) throw std::runtime_error("fake gas station could not listen");
}

FakeGasStation::~FakeGasStation() { shutdown(); }

int FakeGasStation::port() const { return impl_->port; }

std::string FakeGasStation::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeGasStation::script(GasStationReply reply) { impl_->script.queue(std::move(reply)); }

void FakeGasStation::set_handler(Handler handler) { impl_->script.set_handler(std::move(handler)); }

GasStationReply FakeGasStation::answer(const GasStationCall& call) { return impl_->script.answer(call); }

std::vector<GasStationCall> FakeGasStation::calls() const { return impl_->script.calls(); }

void FakeGasStation::release() {
    std::set<Reactor*> taken;
    {
        std::lock_guard lock(impl_->mutex);
        taken.swap(impl_->hanging);
        // Marked finished under the lock, so a cancel racing in sees them as taken. Finish itself
        // runs outside the lock.
        for (auto* r : taken) r->finished_ = true;
    }
    for (auto* r : taken) r->Finish(grpc::Status(grpc::StatusCode::CANCELLED, "released"));
}

void FakeGasStation::shutdown() {
    // A second call, such as the destructor after an explicit shutdown, does nothing.
    if (!impl_->server) return;
    // Hanging calls are ended with "released" first, rather than being left to the shutdown
    // deadline.
    release();
    // Waits for every call's end, so no reactor outlives its owner.
    impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    impl_->server->Wait();
    impl_->server.reset();
}

}  // namespace tarvik::testing
