#pragma once
// Runs the tarvik binary as a child process: an environment of its own, a
// fresh working directory, both output streams collected line by line, and
// SIGKILL on destruction, so no process outlives its test even when an
// assertion fails.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarvik::e2e {

using namespace std::chrono_literals;

// One record line: "<timestamp> <level> <target>: <message>" without colour.
struct Record {
    std::string level;  // "INFO", "ERROR", ...
    std::string target;
    std::string message;
};

std::optional<Record> parse_record(std::string_view line);

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); 0 when it cannot be read.
long proc_status_kib(pid_t pid, std::string_view field);

// The threads the process has now.
std::size_t thread_count(pid_t pid);

class TarvikProcess {
public:
    struct Options {
        std::string binary{};
        std::vector<std::string> args{};
        std::vector<std::pair<std::string, std::string>> env{};  // added to the cleaned inherited environment
        bool no_color = true;
        // Written as .env to the parent of the working directory, which then has none.
        std::optional<std::string> parent_dotenv{};
        // Standard output is a pipe whose reading end is already closed.
        bool stdout_closed = false;
        // Which of descriptors 0, 1 and 2 are closed when tarvik starts.
        std::vector<int> closed_descriptors{};
        // Runs on the working directory after its .env is written, before tarvik starts.
        std::function<void(const std::filesystem::path& work)> prepare{};
        // A limit on the address space (RLIMIT_AS), in MiB.
        std::optional<std::size_t> address_space_mib{};
    };

    explicit TarvikProcess(Options options);
    ~TarvikProcess();
    TarvikProcess(const TarvikProcess&) = delete;
    TarvikProcess& operator=(const TarvikProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The most resident memory the process has had so far, while it runs.
    std::optional<long> peak_resident_kb() const;

    std::vector<std::string> out_lines() const;
    std::vector<std::string> err_lines() const;
    std::string out_text() const;
    std::string err_text() const;

    // Index of the first standard-output line from `from` on that `match` accepts.
    std::optional<std::size_t> wait_for(const std::function<bool(std::string_view)>& match,
                                        std::chrono::milliseconds timeout, std::size_t from = 0);
    std::optional<std::size_t> wait_for(std::string_view text, std::chrono::milliseconds timeout,
                                        std::size_t from = 0);

    // The exit status (128 + signal number after a signal), or nothing while it runs.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

    void kill();

private:
    struct Stream {
        std::vector<std::string> lines;
        std::string partial;
        bool closed = false;
    };

    void read_stream(int fd, Stream& stream);
    void join_readers();

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Stream out_, err_;
    std::thread readers_[2];
};

}  // namespace tarvik::e2e
