#pragma once
// The leveled logging facility: one line per record on standard output.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tarvik::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Settings {
    std::string filter;   // directives, as in TARVIK_LOG; empty means ERROR only
    bool color = true;
    // Where finished lines go (each one whole, with its line break); null means standard output.
    std::function<void(std::string_view)> sink;
    // Where notes about the filter go; null means standard error.
    std::function<void(std::string_view)> note_sink;
};

// TARVIK_LOG and NO_COLOR as the process environment holds them now.
Settings settings_from_environment();
// Installs the facility for the process, replacing what was there. A filter
// directive that cannot be parsed is noted and skipped.
void install(Settings settings);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
    log(Level::Error, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
    log(Level::Warn, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
    log(Level::Info, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
    log(Level::Debug, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
    log(Level::Trace, target, f, std::forward<Args>(a)...);
}

}  // namespace tarvik::log
