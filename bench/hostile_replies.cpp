// The count against getProgramAccounts replies that a hostile or broken node
// could send within the 128 MiB reply bound: CPU time and peak memory of
// reading each one as the service does (the client's count, the body already
// received). Each reply is read in a child process of its own, under a 3 GiB
// address-space limit and a CPU-time limit, so one reply's memory cannot hide
// another's.
//
//   bench_hostile_replies [case-substring ...]

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

#include "common/allocator.hpp"
#include "common/base64.hpp"
#include "rpc-client/rpc_client.hpp"
#include "src/account_count.hpp"
#include "support/fake_brevane_node.hpp"
#include "support/tarvik_process.hpp"

namespace {

constexpr size_t kMiB = size_t{1} << 20;
// Just within the transport's bound on a reply body.
constexpr size_t kReplyBound = 128 * kMiB - 64;
// 3 GiB, the RLIMIT_AS each child runs under.
constexpr rlim_t kAddressSpace = rlim_t{3} << 30;
// Soft CPU limit in seconds; the hard limit is 5 s more.
constexpr rlim_t kCpuSeconds = 60;

// Hands the reply body to the client as the transport would.
class BodySender final : public brevane::RpcSender {
public:
    explicit BodySender(std::string body) : body_(std::move(body)) {}
    brevane::ClientResult<void> send_reading_body(const brevane::RpcRequest&, brevane::json::Value,
                                                  const brevane::ReplyBodyReader& read) const override {
        // Each call hands the same stored body to the client's reader, with no network involved.
        return read(body_);
    }
    brevane::RpcTransportStats get_transport_stats() const override { return {}; }
    std::string url() const override { return "http://in.process/"; }

private:
    mutable std::string body_;
};

long status_kb(std::string_view field) { return tarvik::e2e::proc_status_kib(::getpid(), field); }

// User plus system CPU time of this process, in seconds.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// ---- replies ----

std::string reply_around(std::string_view result, std::string_view id) {
    std::string out;
    // The 64 extra bytes cover the JSON-RPC wrapper around result.
    out.reserve(result.size() + 64);
    out += R"({"jsonrpc":"2.0","result":)";
    out += result;
    out += R"(,"id":)";
    // id is inserted as raw JSON; the case table pairs "0.5" with the "declines" cases and "0"
    // with the "takes" cases.
    out += id;
    out += '}';
    return out;
}

std::string entry(const std::string& pubkey, const std::string& owner, std::string_view data_json) {
    // Doubled braces are literal braces in fmt; data_json goes in unquoted, so it may be a string,
    // an array or an object.
    return fmt::format(
        R"({{"pubkey":"{}","account":{{"lamports":1,"data":{},"owner":"{}","executable":false,"rentEpoch":0,"space":0}}}})",
        pubkey, data_json, owner);
}

// Entries with the same data, as many as fit in `budget` bytes of reply (at most `limit`).
std::string entries_reply(std::string_view data_json, size_t budget, std::string_view id, size_t limit = SIZE_MAX) {
    // Every entry reuses account 0's pubkey and owner, so all entries are identical.
    const auto g = tarvik::testing::generated_account(0);
    const std::string one = entry(g.pubkey, g.owner, data_json);
    // Each entry costs its length plus one comma. For example, with a 199-byte entry and the full
    // bound, (134217664 - 64) / 200 = 671088 entries, then capped at limit.
    const size_t count = std::min(limit, (budget - 64) / (one.size() + 1));
    std::string result;
    result.reserve(count * (one.size() + 1) + 2);
    result += '[';
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) result += ',';
        result += one;
    }
    result += ']';
    return reply_around(result, id);
}

std::string zstd_frame_of_zeros(size_t size) {
    std::string zeros(size, '\0');
    std::string out(ZSTD_compressBound(size), '\0');
    // Level 19 compression; a run of zero bytes shrinks to a small frame that expands back to size
    // bytes.
    const size_t n = ZSTD_compress(out.data(), out.size(), zeros.data(), zeros.size(), 19);
    out.resize(n);
    return out;
}

std::string zstd_data(std::string_view frames) {
    // The JSON data form [text, encoding]: the frames Base64-encoded and tagged "base64+zstd".
    return fmt::format(R"(["{}","base64+zstd"])", tarvik::base64_encode(std::string(frames)));
}

// Generated accounts as the fake node writes them, up to `budget` bytes.
std::string ordinary_reply(size_t budget, std::string_view id) {
    const std::string one = tarvik::testing::keyed_account_json(tarvik::testing::generated_account(0));
    // The count comes from account 0's length; the accounts appended are generated with their own
    // index i.
    const size_t count = (budget - 64) / (one.size() + 1);
    std::string result;
    result.reserve(budget);
    result += '[';
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) result += ',';
        result += tarvik::testing::keyed_account_json(tarvik::testing::generated_account(i));
    }
    result += ']';
    return reply_around(result, id);
}

// A reply whose "result" is an empty list, with `filler` repeated under an
// unknown member up to the bound.
std::string padded_reply(std::string_view open, std::string_view filler, std::string_view close) {
    // The unknown member "x" comes before "result", so a reader must get through all the filler
    // before it meets the empty result list.
    std::string body = R"({"jsonrpc":"2.0","id":0,"x":)";
    body += open;
    // Keeps 32 bytes under the bound for the closing text and the result member.
    const size_t room = kReplyBound - body.size() - close.size() - 32;
    while (body.size() + filler.size() < room) body += filler;
    body += close;
    body += R"(,"result":[]})";
    return body;
}

// The body is built only when the case runs, so just one large reply exists at a time.
struct Case {
    std::string name;
    std::function<std::string()> body;
};

std::vector<Case> cases() {
    // 10 MiB of zeros, compressed once and copied into each lambda that captures it.
    const std::string bomb = zstd_frame_of_zeros(10 * kMiB);
    const std::string tiny = zstd_frame_of_zeros(1);
    return {
        {"2: 400 zstd bombs, fast reader declines", [=] { return entries_reply(zstd_data(bomb), kReplyBound, "0.5", 400); }},
        {"3: 400 zstd bombs, fast reader takes", [=] { return entries_reply(zstd_data(bomb), kReplyBound, "0", 400); }},
        {"4: one Base58 text of 1,000,000 chars",
         [] { return entries_reply("\"" + std::string(1'000'000, '2') + "\"", kReplyBound, "0", 1); }},
        {"5: 50 MB ordinary reply, fast reader declines", [] { return ordinary_reply(50'000'000, "0.5"); }},
        {"128 MiB ordinary reply, fast reader declines", [] { return ordinary_reply(kReplyBound, "0.5"); }},
        {"128 MiB ordinary reply, fast reader takes", [] { return ordinary_reply(kReplyBound, "0"); }},
        {fmt::format("128 MiB of {}-char Base58 texts, fast reader takes", brevane::kMaxBase58DataLen),
         [] { return entries_reply("\"z" + std::string(brevane::kMaxBase58DataLen - 1, '2') + "\"", kReplyBound, "0"); }},
        {fmt::format("128 MiB of {}-char Base58 texts, fast reader declines", brevane::kMaxBase58DataLen),
         [] { return entries_reply("\"z" + std::string(brevane::kMaxBase58DataLen - 1, '2') + "\"", kReplyBound, "0.5"); }},
        {"128 MiB of 1-byte zstd frames, fast reader takes", [=] { return entries_reply(zstd_data(tiny), kReplyBound, "0"); }},
        {"128 MiB of 1-byte zstd frames, fast reader declines",
         [=] { return entries_reply(zstd_data(tiny), kReplyBound, "0.5"); }},
        {"128 MiB of empty zstd frames, 16 MiB texts", [] {
             // A frame of zero bytes; many of them are joined into one data text.
             const std::string empty = zstd_frame_of_zeros(0);
             std::string frames;
             while ((frames.size() + empty.size()) / 3 * 4 + 8 < brevane::kMaxReplyTokenLen - 16) frames += empty;
             return entries_reply(zstd_data(frames), kReplyBound, "0");
         }},
        {"128 MiB of minimal entries, fast reader takes", [] { return entries_reply("\"\"", kReplyBound, "0"); }},
        {"128 MiB of minimal entries, fast reader declines", [] { return entries_reply("\"\"", kReplyBound, "0.5"); }},
        {"one entry of 128 MiB Base64 data, fast reader declines",
         [] {
             // Rounded down to a multiple of 4, the length of a whole Base64 text; the 400 bytes
             // leave room for the rest of the entry.
             const size_t text = (kReplyBound - 400) / 4 * 4;
             return entries_reply("[\"" + std::string(text, 'A') + "\",\"base64\"]", kReplyBound, "0.5", 1);
         }},
        {"one entry of 128 MiB parsed data", [] {
             std::string parsed = "{\"program\":\"p\",\"space\":0,\"parsed\":[";
             while (parsed.size() < kReplyBound - 600) parsed += "0,";
             parsed += "0]}";
             return entries_reply(parsed, kReplyBound, "0.5", 1);
         }},
        {"128 MiB of nesting under an unknown member", [] { return padded_reply("", "[", ""); }},
        {"128 MiB of numbers under an unknown member", [] { return padded_reply("[", "0,", "0]"); }},
        {"128 MiB of escaped texts under an unknown member", [] { return padded_reply("[", "\"\\/\",", "0]"); }},
        {"128 MiB error object of numbers", [] {
             std::string body = R"({"jsonrpc":"2.0","id":0,"error":{"code":-32000,"message":"m","data":[)";
             while (body.size() < kReplyBound - 16) body += "0,";
             body += "0]}}";
             return body;
         }},
    };
}

// ---- one reading, in a child ----

struct Figures {
    // Plain data, so the child can write it whole into the pipe; this is also why outcome is a
    // fixed char array and not a std::string.
    double cpu = 0;
    long peak_kb = 0;
    char outcome[200] = {};
};

// Reads one reply as the service's count does, under the address-space and CPU limits, then
// reports its figures through out_fd.
[[noreturn]] void read_in_child(const std::string& path, int out_fd) {
    tarvik::keep_freed_memory();  // as the service does
    const rlimit as{kAddressSpace, kAddressSpace};
    ::setrlimit(RLIMIT_AS, &as);
    // At the soft limit the kernel sends SIGXCPU, and at the hard one SIGKILL.
    const rlimit cpu{kCpuSeconds, kCpuSeconds + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    Figures f;
    // Taken before the body is loaded, so peak growth includes the body itself.
    const long base_kb = status_kb("VmRSS");
    try {
        std::string body;
        {
            std::ifstream in(path, std::ios::binary | std::ios::ate);
            // With the room the transport leaves after a body for the fast reader.
            body.reserve(static_cast<size_t>(in.tellg()) + 64);
            // tellg is the file size, since the stream was opened at the end.
            body.resize(static_cast<size_t>(in.tellg()));
            in.seekg(0);
            in.read(body.data(), static_cast<std::streamsize>(body.size()));
        }
        brevane::RpcClient client(std::make_unique<BodySender>(std::move(body)));
        const double start = cpu_seconds();
        auto count = client.count_program_accounts_with_config(tarvik::SWEEP_ACCOUNT_PROGRAM_ID,
                                                              tarvik::sweep_account_count_config());
        f.cpu = cpu_seconds() - start;
        const std::string text = count ? fmt::format("count {}", *count) : count.error().to_string();
        std::snprintf(f.outcome, sizeof f.outcome, "%s", text.c_str());
    } catch (const std::bad_alloc&) {
        std::snprintf(f.outcome, sizeof f.outcome, "std::bad_alloc");
    }
    // VmHWM is the child's peak resident size; the base taken at start is subtracted.
    f.peak_kb = status_kb("VmHWM") - base_kb;
    if (::write(out_fd, &f, sizeof f) != sizeof f) std::_Exit(2);
    // _Exit ends the forked child at once, without running destructors or atexit handlers.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    // The pid in the name keeps concurrent runs from sharing one file.
    const std::string path = fmt::format("/tmp/bench_hostile_reply.{}", ::getpid());
    fmt::print("{:<56} {:>8} {:>9} {:>9} {:>9}  {}\n", "reply", "MB", "CPU s", "peak MB", "goal MB", "outcome");
    for (const auto& c : cases()) {
        if (argc > 1) {
            bool wanted = false;
            // With arguments, a case runs if its name contains any of them.
            for (int i = 1; i < argc; ++i) wanted = wanted || c.name.find(argv[i]) != std::string::npos;
            if (!wanted) continue;
        }
        size_t size = 0;
        {
            // The body lives only in this block, so its string is destroyed before the fork and
            // the child loads the reply from the file.
            const std::string body = c.body();
            size = body.size();
            std::ofstream(path, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
        }
        int fds[2];
        if (::pipe(fds) != 0) return 1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            read_in_child(path, fds[1]);
        }
        ::close(fds[1]);
        Figures f;
        // A child that died before writing leaves the pipe at EOF, since the parent has closed its
        // write end.
        const bool reported = ::read(fds[0], &f, sizeof f) == sizeof f;
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        const double mb = static_cast<double>(size) / 1e6;
        // Two copies of the reply plus 64 MiB, e.g. a 100 MB reply gives 200 + 67.1 = 267 MB.
        const double goal = (2.0 * static_cast<double>(size) + 64.0 * kMiB) / 1e6;
        if (!reported) {
            // SIGXCPU is the soft CPU limit and SIGKILL the hard one; both are reported as running
            // over the CPU time.
            const std::string why = WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL)
                                        ? fmt::format("over {} s of CPU", kCpuSeconds)
                                        : fmt::format("child ended with status {}", status);
            fmt::print("{:<56} {:8.1f} {:>9} {:>9} {:9.0f}  {}\n", c.name, mb, "-", "-", goal, why);
            continue;
        }
        // peak_kb is in KiB, so times 1024 / 1e6 gives MB.
        fmt::print("{:<56} {:8.1f} {:9.2f} {:9.0f} {:9.0f}  {}\n", c.name, mb, f.cpu, static_cast<double>(f.peak_kb) * 1024 / 1e6, goal,
                   f.outcome);
        std::fflush(stdout);
    }
    std::remove(path.c_str());
    return 0;
}
