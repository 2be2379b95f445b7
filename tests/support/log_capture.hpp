#pragma once
// Collects log lines in a test instead of writing them to standard output.

#include <mutex>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace tarvik::testing {

class LogCapture {
public:
    // `filter` as in TARVIK_LOG; colour off so lines compare as plain text.
    explicit LogCapture(std::string filter = "trace", bool color = false);
    ~LogCapture();

    std::vector<std::string> lines() const;
    // The lines without timestamp: "LEVEL target: message".
    std::vector<std::string> records() const;
    std::vector<std::string> notes() const;
    // True when some record contains `text`.
    bool contains(const std::string& text) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> notes_;
};

}  // namespace tarvik::testing
