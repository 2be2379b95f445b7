/*
 * Builds the service's error values: a message, a flat list of cause messages, and the stack
 * captured at construction when TARVIK_BACKTRACE is exactly "1". Wrapping or chaining copies a
 * cause's message and then its own causes, so the list runs from the nearest cause to the deepest.
 * report() renders message, causes and stack as the text written when start-up fails.
 */
#include "common/error.hpp"

#include <cstdlib>
#include <cstring>
#include <execinfo.h>

namespace tarvik {
namespace {

bool backtrace_wanted() {
    const char* v = std::getenv("TARVIK_BACKTRACE");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

std::string capture_backtrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, n);
    std::string out;
    for (int i = 0; i < n; ++i) {
        // If the symbols cannot be obtained, each frame is still listed, as "?".
        out += fmt::format("{:>4}: {}\n", i, symbols != nullptr ? symbols[i] : "?");
    }
    std::free(symbols);
    return out;
}

// Lines after the first of a multi-line message keep the indentation of the first.
void append_indented(std::string& out, const std::string& text, std::string_view indent) {
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
}

}  // namespace

Error::Error(std::string message) : message_(std::move(message)) {
    if (backtrace_wanted()) backtrace_ = capture_backtrace();
}

Error Error::wrap(std::string message, const Error& cause) {
    Error e(std::move(message));
    e.causes_.reserve(1 + cause.causes_.size());
    e.causes_.push_back(cause.message_);
    e.causes_.insert(e.causes_.end(), cause.causes_.begin(), cause.causes_.end());
    // The cause's stack, taken where the failure first arose, replaces any stack captured for this
    // wrapper.
    if (!cause.backtrace_.empty()) e.backtrace_ = cause.backtrace_;
    return e;
}

Error& Error::caused_by(std::string cause_message) {
    causes_.push_back(std::move(cause_message));
    return *this;
}

// Only the messages are appended; the cause's backtrace is not carried over.
Error& Error::caused_by(const Error& cause) {
    causes_.push_back(cause.message_);
    causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
    return *this;
}

std::string Error::report() const {
    std::string out = "Error: ";
    append_indented(out, message_, "");
    out += '\n';
    // A single cause goes unnumbered. Several are numbered from 0, and the seven-space indent of
    // their later lines matches the width of "{:>5}: ".
    if (causes_.size() == 1) {
        out += "\nCaused by:\n    ";
        append_indented(out, causes_[0], "    ");
        out += '\n';
    } else if (causes_.size() > 1) {
        out += "\nCaused by:\n";
        for (std::size_t i = 0; i < causes_.size(); ++i) {
            out += fmt::format("{:>5}: ", i);
            append_indented(out, causes_[i], "       ");
            out += '\n';
        }
    }
    if (!backtrace_.empty()) {
        out += "\nStack backtrace:\n";
        out += backtrace_;
        if (out.back() != '\n') out += '\n';
    }
    return out;
}

}  // namespace tarvik
