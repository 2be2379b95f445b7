/*
 * Starts tarvik as a child process and watches it. The constructor builds a temporary directory, a
 * filtered environment and argument list, sends /dev/null to standard input and pipes standard
 * output and error, then calls posix_spawn. One reader thread per open pipe splits output into
 * lines under the shared mutex and wakes the condition variable that wait_for sleeps on. wait_exit
 * polls and kill reaps the child; both then join the readers, and the destructor kills before
 * deleting the directory. The free functions parse log lines and read /proc for tests that measure
 * the running process.
 */
#include "support/tarvik_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

// No POSIX header has to declare environ, so it is declared here for child_environment to walk.
extern char** environ;

namespace tarvik::e2e {
namespace {

// The variables tarvik reads, and those that would send its HTTP clients elsewhere.
const std::vector<std::string>& cleared_variables() {
    // Built once, on first call; names are compared exactly and case-sensitively, which is why
    // both spellings of each proxy variable appear.
    static const std::vector<std::string> names = {
        "SUI_RPC_URL", "SUI_KEEPER_KEYPAIR", "SUI_BANK", "SUI_LIQUIDITY_POOL_PACKAGE_ID", "SUI_ONE_TIME_WITNESS",
        "SUI_INBOX_BRIDGE", "SUI_INBOX_BRIDGE_PACKAGE_ID", "SUI_GAS_STATION_GRPC_URL", "SUI_GAS_STATION_API_KEY",
        "BREVANE_READ_RPC_URL", "MIN_AVAILABLE_SWEEP_ACCOUNTS", "POLL_INTERVAL_SECS", "COMPLETION_SERVICE_URL",
        "TARVIK_LOG", "NO_COLOR", "TARVIK_BACKTRACE", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
        "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
    };
    return names;
}

// Makes the working directory under `dir` and returns it.
std::filesystem::path prepare_directory(const std::filesystem::path& dir, const TarvikProcess::Options& options) {
    // Without a parent file, tarvik runs in the temporary directory itself; with one, that file
    // sits in the temporary directory and tarvik runs in its subdirectory "work", which has no
    // .env.
    if (!options.parent_dotenv) {
        // An empty .env of its own stops the search before any parent's file.
        std::ofstream(dir / ".env").flush();
        return dir;
    }
    std::ofstream(dir / ".env") << *options.parent_dotenv;
    const std::filesystem::path work = dir / "work";
    std::filesystem::create_directory(work);
    return work;
}

// Ours without the variables tarvik would act on, then the options' own.
std::vector<std::string> child_environment(const TarvikProcess::Options& options) {
    std::vector<std::string> env;
    // The name is everything before the first '='; an entry without '=' counts whole as its name.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string name(entry.substr(0, entry.find('=')));
        bool cleared = false;
        for (const auto& c : cleared_variables()) cleared = cleared || c == name;
        if (!cleared) env.emplace_back(entry);
    }
    // NO_COLOR is always stripped above, so it reaches tarvik only through this flag; the options'
    // variables come last.
    if (options.no_color) env.emplace_back("NO_COLOR=1");
    for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
    return env;
}

// The pointers point into `strings`, which must outlive the result and not be resized; the final
// null ends the list as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Every line, the last included, gets a newline; no lines give an empty string.
std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

}  // namespace

std::optional<Record> parse_record(std::string_view line) {
    // The timestamp is 27 characters, then a blank and the five-character level.
    if (line.size() < 34 || line[26] != 'Z' || line[27] != ' ') return std::nullopt;
    // Levels are right-aligned in five characters, so " WARN" becomes "WARN"; index 33 is the
    // blank before the target.
    std::string_view level = line.substr(28, 5);
    while (!level.empty() && level.front() == ' ') level.remove_prefix(1);
    std::string_view rest = line.substr(34);
    // Splits at the first ": ", so "app::poll: a: b" gives target "app::poll" and message "a: b".
    const auto colon = rest.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    return Record{std::string(level), std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 2))};
}

// Matching "<field>:" at the line start keeps "VmRSS" from matching a longer name; std::stol skips
// the blanks and stops before " kB".
long proc_status_kib(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return 0;
}

std::size_t thread_count(pid_t pid) {
    std::error_code ec;
    std::size_t n = 0;
    // Each entry under task is one thread; an error stops the count, so an unreadable directory
    // gives 0.
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

TarvikProcess::TarvikProcess(Options options) {
    char dir_template[] = "/tmp/tarvik-e2e-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir_template;
    const std::filesystem::path work = prepare_directory(dir_, options);
    if (options.prepare) options.prepare(work);
    std::vector<std::string> env = child_environment(options);
    // argv[0] is the binary path.
    std::vector<std::string> args{options.binary};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::string program = options.binary;
    // ulimit -v counts KiB, so 256 MiB becomes 262144. The binary, placed after the script,
    // becomes sh's $0, and tarvik's arguments become "$@".
    if (options.address_space_mib) {
        // The shell sets the limit and then becomes tarvik, keeping the pid.
        program = "/bin/sh";
        args.insert(args.begin(), {"/bin/sh", "-c",
                                   "ulimit -v " + std::to_string(*options.address_space_mib * 1024) +
                                       " && exec \"$0\" \"$@\""});
    }
    const auto closed = [&](int fd) {
        return std::find(options.closed_descriptors.begin(), options.closed_descriptors.end(), fd) !=
               options.closed_descriptors.end();
    };

    int out[2], err[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the dup2 copies on descriptors 1
    // and 2 do not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (closed(0)) {
        posix_spawn_file_actions_addclose(&actions, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    for (const int fd : {1, 2}) {
        if (closed(fd)) {
            posix_spawn_file_actions_addclose(&actions, fd);
        } else {
            posix_spawn_file_actions_adddup2(&actions, fd == 1 ? out[1] : err[1], fd);
        }
    }
    posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
    // Both pointer arrays are temporaries that live until posix_spawn returns.
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, pointers(args).data(),
                                 pointers(env).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // With its write ends closed here, each reader sees end of file once the child closes its
    // copies.
    if (options.stdout_closed || closed(1)) {
        ::close(out[0]);
        out[0] = -1;
    }
    if (closed(2)) {
        ::close(err[0]);
        err[0] = -1;
    }
    // A throwing constructor runs no destructor, so pipes and directory are released here; no
    // reader has started yet.
    if (rc != 0) {
        if (out[0] >= 0) ::close(out[0]);
        if (err[0] >= 0) ::close(err[0]);
        std::filesystem::remove_all(dir_);
        throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }
    // A stream without a reader is marked closed at once, so wait_for returns instead of sitting
    // out its timeout.
    if (out[0] >= 0) {
        readers_[0] = std::thread([this, fd = out[0]] { read_stream(fd, out_); });
    } else {
        out_.closed = true;
    }
    if (err[0] >= 0) {
        readers_[1] = std::thread([this, fd = err[0]] { read_stream(fd, err_); });
    } else {
        err_.closed = true;
    }
}

// The error_code form keeps directory removal from throwing in a destructor.
TarvikProcess::~TarvikProcess() {
    kill();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::optional<long> TarvikProcess::peak_resident_kb() const {
    const long kib = proc_status_kib(pid_, "VmHWM");
    // 0 means the VmHWM line could not be read, as happens once the child has been reaped.
    if (kib == 0) return std::nullopt;
    return kib;
}

std::vector<std::string> TarvikProcess::out_lines() const {
    std::lock_guard lock(mutex_);
    return out_.lines;
}

std::vector<std::string> TarvikProcess::err_lines() const {
    std::lock_guard lock(mutex_);
    return err_.lines;
}

std::string TarvikProcess::out_text() const { return join(out_lines()); }

std::string TarvikProcess::err_text() const { return join(err_lines()); }

std::optional<std::size_t> TarvikProcess::wait_for(const std::function<bool(std::string_view)>& match,
                                                   std::chrono::milliseconds timeout, std::size_t from) {
    std::unique_lock lock(mutex_);
    std::size_t next = from;
    std::optional<std::size_t> found;
    // The predicate runs under mutex_, so match must not call out_lines or anything else taking
    // that lock; `next` persists across wake-ups, so each line is tested once. Empty on timeout or
    // when output closes without a match.
    cv_.wait_for(lock, timeout, [&] {
        for (; next < out_.lines.size(); ++next) {
            if (match(out_.lines[next])) {
                found = next;
                return true;
            }
        }
        return out_.closed;
    });
    return found;
}

std::optional<std::size_t> TarvikProcess::wait_for(std::string_view text, std::chrono::milliseconds timeout,
                                                   std::size_t from) {
    return wait_for([text](std::string_view line) { return line.find(text) != std::string_view::npos; }, timeout,
                    from);
}

// Polls with WNOHANG every 5 ms until the deadline; once a status is recorded, later calls return
// it at once.
std::optional<int> TarvikProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r == pid_) {
            // A signal maps to 128 plus its number, so SIGTERM gives 143.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            join_readers();
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(5ms);
    }
    return status_;
}

void TarvikProcess::kill() {
    // Only a child not yet reaped is signalled. The status is recorded as 137 even if the child
    // had already exited by itself.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        status_ = 128 + SIGKILL;
    }
    // joinable skips readers never started or already joined, so repeated calls are harmless.
    join_readers();
}

void TarvikProcess::read_stream(int fd, Stream& stream) {
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        // End of file or a read error ends the stream; a final line without a newline is still
        // kept.
        if (n <= 0) {
            if (!stream.partial.empty()) stream.lines.push_back(std::move(stream.partial));
            stream.closed = true;
            break;
        }
        stream.partial.append(buf, static_cast<std::size_t>(n));
        // For example, a chunk "a\nb" stores "a" and keeps "b"; a next chunk "c\n" stores "bc".
        for (std::size_t eol; (eol = stream.partial.find('\n')) != std::string::npos;) {
            stream.lines.push_back(stream.partial.substr(0, eol));
            stream.partial.erase(0, eol + 1);
        }
        cv_.notify_all();
    }
    // One last wake-up after closed is set, so waiters stop waiting.
    cv_.notify_all();
    ::close(fd);
}

void TarvikProcess::join_readers() {
    for (auto& t : readers_) {
        if (t.joinable()) t.join();
    }
}

}  // namespace tarvik::e2e
