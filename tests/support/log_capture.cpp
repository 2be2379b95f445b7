/*
 * Routes the logger's output into memory for a test. The constructor installs sinks that append
 * lines and notes under one mutex, and the destructor installs default settings again. Readers
 * copy the vectors under that lock while logging threads keep writing.
 */
#include "support/log_capture.hpp"

namespace tarvik::testing {

LogCapture::LogCapture(std::string filter, bool color) {
    log::Settings s;
    s.filter = std::move(filter);
    s.color = color;
    // Both sinks capture this, so the capture must outlive every log call that reaches them.
    s.sink = [this](std::string_view line) {
        std::lock_guard lock(mutex_);
        std::string l(line);
        // Only one trailing newline is dropped.
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines_.push_back(std::move(l));
    };
    s.note_sink = [this](std::string_view note) {
        std::lock_guard lock(mutex_);
        notes_.emplace_back(note);
    };
    log::install(std::move(s));
}

LogCapture::~LogCapture() { log::install(log::Settings{}); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::records() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
        // "2026-12-14T18:44:19.123456Z  INFO tarvik: ..." -> " INFO tarvik: ..."; the timestamp is 27 characters.
        auto s = l.size() > 28 ? l.substr(28) : l;
        if (!s.empty() && s.front() == ' ') s.erase(0, 1);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> LogCapture::notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
}

bool LogCapture::contains(const std::string& text) const {
    // Matches against whole lines, timestamps included.
    for (const auto& l : lines()) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace tarvik::testing
