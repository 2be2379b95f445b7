/*
 * Filters and writes leveled log records, one line each. install parses a directive string into a
 * Filter and swaps it, with the color flag and sink, into the process-wide State under g_mutex.
 * enabled checks a level and target against that filter, and write formats a timestamped line and
 * hands it to the sink or to standard output. The header's log templates call enabled before
 * formatting, so write itself does no filtering. Every read and replacement of the state takes the
 * same mutex, so a record always sees one whole installed configuration.
 */
#include "common/log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "common/ascii.hpp"

namespace tarvik::log {
namespace {

// A target prefix and the highest level it lets through; levels count from 1 for ERROR up to 5 for
// TRACE, matching Level's values.
struct Directive {
    std::string target;  // empty: every target
    int level;           // 0 = off
};

// With no directive at all, ERROR records only.
struct Filter {
    std::vector<Directive> directives{{"", static_cast<int>(Level::Error)}};  // most specific first
    int max_level = 1;  // the most any directive enables: most records stop here, unsearched
};

struct State {
    Filter filter;
    bool color = true;
    std::function<void(std::string_view)> sink;
};

// Guards g_state; install, enabled and write each hold it for their whole access.
std::mutex g_mutex;
State g_state;

// Case-insensitive, so "Debug" and "DEBUG" both give 4; the numbers match Level's values, with 0
// for off.
std::optional<int> parse_level(std::string_view text) {
    const std::string lower = ascii::to_lower(text);
    if (lower == "off") return 0;
    if (lower == "error") return 1;
    if (lower == "warn") return 2;
    if (lower == "info") return 3;
    if (lower == "debug") return 4;
    if (lower == "trace") return 5;
    return std::nullopt;
}

// An empty target is refused, so "=info" is rejected: only a bare level sets the catch-all
// directive.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(),
                       [](char c) { return ascii::is_alnum(c) || c == '_' || c == ':' || c == '-' || c == '.'; });
}

// `tarvik` covers `tarvik` and `tarvik::...`, not `tarvik_x`.
bool covers(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

std::string_view trim(std::string_view s) { return ascii::trim(s, ascii::is_c_space); }

// Directives in TARVIK_LOG's syntax; one that cannot be parsed is noted and skipped.
Filter parse_filter(std::string_view text, const std::function<void(std::string_view)>& note) {
    std::vector<Directive> directives;
    // A later directive for the same target replaces the earlier one.
    auto add = [&directives](std::string_view target, int level) {
        auto same = std::find_if(directives.begin(), directives.end(),
                                 [&](const Directive& d) { return d.target == target; });
        if (same != directives.end()) {
            same->level = level;
        } else {
            directives.push_back({std::string(target), level});
        }
    };
    std::string_view rest = text;
    while (true) {
        auto comma = rest.find(',');
        // On the last part comma is npos and substr takes the rest; empty parts, as from ",," or a
        // trailing comma, are skipped.
        std::string_view part = trim(rest.substr(0, comma));
        if (!part.empty()) {
            auto eq = part.find('=');
            if (eq == std::string_view::npos) {
                // A bare word is tried as a level first, so a target spelled like a level name,
                // such as info, must be written "info=trace".
                if (auto level = parse_level(part)) {
                    add("", *level);
                } else if (valid_target(part)) {
                    add(part, 5);  // a bare target enables all its levels
                } else {
                    note(fmt::format("ignoring `{}`: invalid target", part));
                }
            } else {
                std::string_view target = trim(part.substr(0, eq));
                std::string_view level_text = trim(part.substr(eq + 1));
                auto level = parse_level(level_text);
                if (!level) {
                    note(fmt::format("ignoring `{}`: invalid level filter `{}`", part, level_text));
                } else if (!valid_target(target)) {
                    note(fmt::format("ignoring `{}`: invalid target", part));
                } else {
                    add(target, *level);
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // An empty text, or one with no valid directive, falls back to the default ERROR-only filter;
    // an explicit "off" instead yields a directive with level 0.
    if (directives.empty()) return Filter{};
    // Longest target first, so the most specific directive decides. Targets
    // are unique by now, so the order among equal lengths cannot matter.
    std::sort(directives.begin(), directives.end(),
              [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    Filter filter{std::move(directives)};
    // max_level starts from the member default of 1 and never drops below it: with only "off",
    // ERROR records still reach the directive search and fail there.
    for (const auto& d : filter.directives) filter.max_level = std::max(filter.max_level, d.level);
    return filter;
}

// One write to standard error with its result ignored; a short write is not retried.
void default_note(std::string_view note) {
    std::string line(note);
    line += '\n';
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
}

// Loops until the whole line is out, since write may take only part of it; EINTR retries, and any
// other error notes the loss on standard error and drops the rest.
void write_stdout(std::string_view line) {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            default_note(fmt::format("log record dropped: {}", std::strerror(errno)));
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// UTC time as YYYY-MM-DDThh:mm:ss.ffffffZ, the microseconds being the remainder past the whole
// second.
std::string timestamp() {
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
    std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

// Indexed by level number, so index 0 is unused; each level text is five characters wide, keeping
// the columns aligned.
constexpr std::string_view kLevelText[] = {"", "ERROR", " WARN", " INFO", "DEBUG", "TRACE"};
constexpr std::string_view kLevelColor[] = {"", "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[35m"};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

// NO_COLOR set to a non-empty value turns color off; set but empty keeps it on. An unset
// TARVIK_LOG leaves the filter empty, hence ERROR only.
Settings settings_from_environment() {
    Settings s;
    if (const char* f = std::getenv("TARVIK_LOG")) s.filter = f;
    const char* nc = std::getenv("NO_COLOR");
    s.color = nc == nullptr || *nc == '\0';
    return s;
}

void install(Settings settings) {
    const auto& note = settings.note_sink ? settings.note_sink : default_note;
    // The filter is parsed and its notes emitted before the lock is taken, so only the swap below
    // runs under it.
    State s{parse_filter(settings.filter, note), settings.color, std::move(settings.sink)};
    std::lock_guard lock(g_mutex);
    g_state = std::move(s);
}

// Rejects anything above max_level without searching; otherwise the first covering directive in
// longest-first order decides. With "tarvik=debug" alone, target tarvik::net passes up to DEBUG,
// while target other matches nothing and is refused even at ERROR.
bool enabled(Level level, std::string_view target) {
    std::lock_guard lock(g_mutex);
    if (static_cast<int>(level) > g_state.filter.max_level) return false;
    for (const auto& d : g_state.filter.directives) {
        if (covers(d.target, target)) return static_cast<int>(level) <= d.level;
    }
    return false;
}

// Formats without consulting the filter. The lock is held through the sink or stdout write, so
// lines from different threads never interleave; a sink must therefore not call enabled or write,
// since g_mutex is already held.
void write(Level level, std::string_view target, std::string_view message) {
    int l = static_cast<int>(level);
    std::lock_guard lock(g_mutex);
    std::string line;
    // The extra 64 bytes hold the 27-character timestamp, the five-character level, the separators
    // and, with color, six escape sequences.
    line.reserve(message.size() + target.size() + 64);
    if (g_state.color) {
        line += kDim;
        line += timestamp();
        line += kReset;
        line += ' ';
        line += kLevelColor[l];
        line += kLevelText[l];
        line += kReset;
        line += ' ';
        line += kDim;
        line += target;
        line += ':';
        line += kReset;
    } else {
        line += timestamp();
        line += ' ';
        line += kLevelText[l];
        line += ' ';
        line += target;
        line += ':';
    }
    line += ' ';
    line += message;
    line += '\n';
    if (g_state.sink) {
        g_state.sink(line);
    } else {
        write_stdout(line);
    }
}

}  // namespace tarvik::log
