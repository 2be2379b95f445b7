// The sweep account count against a large getProgramAccounts reply served
// over loopback by a peer in a child process, so this process's memory
// figures are the client's alone.
//
//   bench_count_bench [accounts=100000] [data_len=121] [rounds=5]

#include "common/allocator.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/http.hpp"
#include "rpc-client/keyed_accounts_reader.hpp"
#include "rpc-client/rpc_client.hpp"
#include "src/account_count.hpp"
#include "support/fake_brevane_node.hpp"
#include "support/tarvik_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// ---- the peer (child process) ----

bool send_all(int fd, const char* data, size_t size) {
    // Loops because send may take only part of the buffer. EINTR retries, and any other failure or
    // a zero return gives false. MSG_NOSIGNAL makes a closed peer fail the call instead of raising
    // SIGPIPE.
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Serves requests on one keep-alive connection until the client closes it or a send fails.
// Leftover bytes in buf after one request are the start of the next, so pipelined requests are
// kept.
void serve_connection(int fd, const std::map<std::string, std::string>* bodies) {
    std::string buf;
    char chunk[65536];
    for (;;) {
        size_t head_end;
        // Reads until the blank line that ends the headers; EOF or an error before that closes the
        // connection.
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        const std::string head = buf.substr(0, head_end);
        size_t length = 0;
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The header name is looked up in a lowercased copy, which has the same length, then
        // parsed from the original at the same offset. The 15 skips "content-length:", and strtoul
        // skips the spaces after it. With no such header the body length stays 0.
        if (auto at = lower.find("content-length:"); at != std::string::npos) length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
        buf.erase(0, head_end + 4);
        while (buf.size() < length) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buf.append(chunk, static_cast<size_t>(n));
        }
        // The request body is read and thrown away: every reply depends only on the path.
        buf.erase(0, length);
        const size_t sp1 = head.find(' ');
        // The target is the text between the first and second spaces of the request line, e.g.
        // "/cut" in "POST /cut HTTP/1.1".
        const std::string target = head.substr(sp1 + 1, head.find(' ', sp1 + 1) - sp1 - 1);
        auto it = bodies->find(target);
        // Any path without its own body gets the "/" reply.
        const std::string& body = it != bodies->end() ? it->second : bodies->at("/");
        const std::string reply_head =
            fmt::format("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: {}\r\n\r\n", body.size());
        if (!send_all(fd, reply_head.data(), reply_head.size()) || !send_all(fd, body.data(), body.size())) break;
    }
    ::close(fd);
}

// Runs in the forked child and never returns; the parent learns the listening port through
// port_pipe.
[[noreturn]] void run_peer(int port_pipe, size_t accounts, size_t data_len) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Heap-allocated and never deleted, so the pointer handed to detached connection threads stays
    // valid for the life of the process. The map is only read after this setup.
    auto* bodies = new std::map<std::string, std::string>;
    (*bodies)["/"] = tarvik::testing::program_accounts_reply(accounts, data_len);
    const std::string& good = bodies->at("/");
    // The last entry's address made unreadable, and the reply cut short.
    std::string bad = good;
    const size_t last = bad.rfind("\"pubkey\":\"");
    // The rfind pattern is 10 characters, so last + 10 is the first character of the last pubkey's
    // value.
    bad[last + 10] = '0';
    (*bodies)["/bad-entry"] = std::move(bad);
    (*bodies)["/cut"] = good.substr(0, good.size() - 10);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; getsockname then reads the chosen one back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::_Exit(1);
    }
    const uint16_t port = ntohs(addr.sin_port);
    // The port is written only after listen succeeds, so a parent that has read it can connect at
    // once.
    if (::write(port_pipe, &port, sizeof port) != sizeof port) std::_Exit(1);
    ::close(port_pipe);
    for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // One detached thread per connection, sharing the bodies map.
        std::thread(serve_connection, c, bodies).detach();
    }
}

// ---- measurements (parent) ----

long status_kb(std::string_view field) { return tarvik::e2e::proc_status_kib(::getpid(), field); }

// Resets the peak resident size to the current one and returns that.
long reset_peak_kb() {
    // Writing 5 to clear_refs resets the process's peak resident size (VmHWM) on Linux.
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kb("VmRSS");
}

long peak_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in KiB on Linux.
    return usage.ru_maxrss;
}

struct Run {
    double ms = 0;
    long base_kb = 0;
    long peak_kb = 0;
};

// Growth is read as peak_kb minus base_kb, both taken around the single call to work.
Run measure(const std::function<void()>& work) {
    Run run;
    run.base_kb = reset_peak_kb();
    const auto start = Clock::now();
    work();
    run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.peak_kb = peak_kb();
    return run;
}

// "first" is the unsorted first run, which is the cold one. "best" is the fastest, and "median" is
// times[n/2], e.g. index 2 of 5. Peak growth is the worst run's, in MB and as a multiple of the
// reply size: a 20480 KiB growth over a 10240 KiB reply prints 20.0 MB (2.00x reply).
void report(const char* what, const std::vector<Run>& runs, size_t reply_bytes) {
    std::vector<double> times;
    long worst_growth = 0;
    for (const auto& r : runs) {
        times.push_back(r.ms);
        worst_growth = std::max(worst_growth, r.peak_kb - r.base_kb);
    }
    std::sort(times.begin(), times.end());
    const double reply_kb = static_cast<double>(reply_bytes) / 1024.0;
    fmt::print("{:<44} first {:8.1f} ms  best {:8.1f} ms  median {:8.1f} ms  peak growth {:7.1f} MB ({:.2f}x reply)\n",
               what, runs.front().ms, times.front(), times[times.size() / 2], static_cast<double>(worst_growth) / 1024.0,
               static_cast<double>(worst_growth) / reply_kb);
}

// A sink that only counts the pairs it is given; clear sets the count back to zero.
class Counter final : public brevane::KeyedAccountsSink {
public:
    void take(std::pair<brevane::Pubkey, brevane::Account>) override { ++count; }
    void clear() override { count = 0; }
    uint64_t count = 0;
};

brevane::ClientResult<brevane::ProgramAccounts> generic_reading(const std::string& body) {
    return brevane::read_program_accounts_reply(body);
}

std::string outcome_text(const brevane::ClientResult<brevane::ProgramAccounts>& r) {
    return r ? fmt::format("{} pairs", r->size()) : r.error().to_string();
}

}  // namespace

int main(int argc, char** argv) {
    // Set before anything is allocated, so every stage runs with the same allocator settings as
    // the service.
    tarvik::keep_freed_memory();  // as the service does
    const size_t accounts = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const size_t data_len = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 121;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

    int port_pipe[2];
    if (::pipe(port_pipe) != 0) return 1;
    const pid_t peer = ::fork();
    if (peer < 0) return 1;
    // The child becomes the peer; run_peer never returns.
    if (peer == 0) {
        ::close(port_pipe[0]);
        run_peer(port_pipe[1], accounts, data_len);
    }
    ::close(port_pipe[1]);
    uint16_t port = 0;
    if (::read(port_pipe[0], &port, sizeof port) != sizeof port) {
        fmt::print(stderr, "the peer did not start\n");
        return 1;
    }
    ::close(port_pipe[0]);
    const std::string url = fmt::format("http://127.0.0.1:{}/", port);
    int status = 0;

    // The body as it travels, for the size and for the in-memory stages.
    auto http = tarvik::http::Client::create({});
    // The peer ignores the request body, so "{}" serves; this reply gives the byte count and the
    // text for the in-memory stages.
    auto fetched = (*http)->send(tarvik::http::Request{.method = "POST", .url = url, .headers = {}, .body = "{}"});
    if (!fetched) {
        fmt::print(stderr, "fetch failed: {}\n", fetched.error().text_with_cause());
        return 1;
    }
    std::string body = std::move(fetched->body);
    const size_t reply_bytes = body.size();
    fmt::print("reply: {} accounts of {} data bytes, {:.1f} MB; process RSS before measuring {:.1f} MB\n", accounts,
               data_len, static_cast<double>(reply_bytes) / 1048576.0,
               static_cast<double>(status_kb("VmRSS")) / 1024.0);

    bool ok = true;
    std::vector<Run> runs;

    // The count as the service runs it: a fresh client, then the same one again.
    auto client = brevane::RpcClient::create(url);
    if (!client) return 1;
    uint64_t counted = 0;
    // The first round uses the freshly created client and the later ones reuse it, which is what
    // "first" and "best" in the report tell apart.
    for (int i = 0; i < rounds; ++i) {
        runs.push_back(measure([&] {
            auto count = tarvik::get_available_sweep_account_count(*client);
            counted = count.value_or(0);
            ok = ok && count.has_value();
        }));
    }
    report("get_available_sweep_account_count", runs, reply_bytes);
    // The count must match the number of generated accounts, not just succeed.
    ok = ok && counted == accounts;

    runs.clear();
    size_t pair_count = 0;
    for (int i = 0; i < rounds; ++i) {
        runs.push_back(measure([&] {
            // Same request as the count, but every pair is kept, to show the memory that keeping
            // them costs.
            auto pairs = client->get_program_accounts_with_config(tarvik::SWEEP_ACCOUNT_PROGRAM_ID,
                                                                  tarvik::sweep_account_count_config());
            pair_count = pairs ? pairs->size() : 0;
        }));
    }
    report("get_program_accounts_with_config (kept)", runs, reply_bytes);
    ok = ok && pair_count == accounts;

    // Stages alone.
    runs.clear();
    for (int i = 0; i < rounds; ++i) {
        runs.push_back(measure([&] {
            // Only the HTTP transfer, with no reading of the JSON.
            auto r = (*http)->send(tarvik::http::Request{.method = "POST", .url = url, .headers = {}, .body = "{}"});
            ok = ok && r && r->body.size() == reply_bytes;
        }));
    }
    report("  transfer only (HTTP client)", runs, reply_bytes);

    runs.clear();
    // One reader is reused across rounds, as in the client's second and later calls.
    brevane::KeyedAccountsReader reader;
    for (int i = 0; i < rounds; ++i) {
        runs.push_back(measure([&] {
            Counter counter;
            ok = ok && reader.read_fast(body, counter) && counter.count == accounts;
        }));
    }
    report("  reading and converting (in memory)", runs, reply_bytes);

    std::vector<std::string> keys;
    // Each account contributes two keys, its pubkey and its owner.
    keys.reserve(2 * accounts);
    for (size_t i = 0; i < accounts; ++i) {
        auto g = tarvik::testing::generated_account(i, data_len);
        keys.push_back(std::move(g.pubkey));
        keys.push_back(std::move(g.owner));
    }
    runs.clear();
    for (int i = 0; i < rounds; ++i) {
        runs.push_back(measure([&] {
            size_t good = 0;
            // has_value() adds 1 per key that decodes; all must decode.
            for (const auto& k : keys) good += brevane::Pubkey::from_str(k).has_value();
            ok = ok && good == keys.size();
        }));
    }
    report(fmt::format("  Base58 decode of {} keys", keys.size()).c_str(), runs, reply_bytes);
    // Releases the keys before the later stages are measured.
    keys = {};

    // The generic reading alone, and the same outcome from both.
    runs.clear();
    brevane::ClientResult<brevane::ProgramAccounts> reference = brevane::ProgramAccounts{};
    // Measured once only.
    runs.push_back(measure([&] { reference = generic_reading(body); }));
    report("generic reading alone (in memory, nlohmann)", runs, reply_bytes);
    auto fast = client->get_program_accounts_with_config(tarvik::SWEEP_ACCOUNT_PROGRAM_ID,
                                                         tarvik::sweep_account_count_config());
    // The pairs from the client's reading must equal the generic reading's, element by element.
    const bool same_pairs = reference && fast && *reference == *fast;
    fmt::print("same pairs as the generic reading: {}\n", same_pairs ? "yes" : "NO");
    ok = ok && same_pairs;
    // Drops the reference pairs before the broken-reply checks.
    reference = brevane::ProgramAccounts{};

    for (const char* path : {"/bad-entry", "/cut"}) {
        // The trailing '/' of url is cut off before the path is added, e.g. ".../" becomes
        // ".../cut".
        auto broken = brevane::RpcClient::create(url.substr(0, url.size() - 1) + path);
        auto via_client = broken->get_program_accounts_with_config(tarvik::SWEEP_ACCOUNT_PROGRAM_ID,
                                                                   tarvik::sweep_account_count_config());
        auto raw = (*http)->send(tarvik::http::Request{.method = "POST", .url = url.substr(0, url.size() - 1) + path,
                                                        .headers = {}, .body = "{}"});
        // The generic reading of the same raw body sets the outcome, success or error text, that
        // the client must match.
        const std::string expected = outcome_text(generic_reading(raw->body));
        const bool same = outcome_text(via_client) == expected;
        fmt::print("{:<11} client: {:<55} generic: {} -> {}\n", path, outcome_text(via_client), expected,
                   same ? "same" : "DIFFERENT");
        ok = ok && same;
    }

    ::kill(peer, SIGTERM);
    ::waitpid(peer, &status, 0);
    fmt::print("{}\n", ok ? "all results as expected" : "UNEXPECTED RESULTS");
    return ok ? 0 : 1;
}
