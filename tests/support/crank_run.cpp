/*
 * Builds the options for launching tarvik against a fake network, then reads the process's output
 * back. Standard-output lines are parsed into records and filtered by index range. Records at WARN
 * or ERROR are turned into "target: message" strings.
 */
#include "support/crank_run.hpp"

#include <utility>

namespace tarvik::e2e {

std::string tarvik_binary() { return TARVIK_BINARY; }

fakenet::NetworkOptions network_options(std::size_t available, std::uint64_t min_available,
                                        std::uint64_t poll_interval_secs) {
    fakenet::NetworkOptions o;
    o.available = available;
    o.min_available = min_available;
    o.poll_interval_secs = poll_interval_secs;
    return o;
}

TarvikProcess::Options crank_options(const fakenet::FakeNetwork& net, std::optional<std::string> log_filter) {
    TarvikProcess::Options o;
    o.binary = tarvik_binary();
    o.env = net.settings();
    // Appended after the network's settings. With no filter, TARVIK_LOG is left out of the
    // environment entirely.
    if (log_filter) o.env.emplace_back("TARVIK_LOG", *log_filter);
    return o;
}

void set_setting(TarvikProcess::Options& o, const std::string& name, const std::string& value) {
    // Only rewrites entries that are already present, and rewrites every one that matches. A name
    // that is not among the settings adds nothing.
    for (auto& [n, v] : o.env) {
        if (n == name) v = value;
    }
}

std::vector<Record> records(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::vector<Record> out;
    // Lines that parse_record rejects are dropped. A `to` beyond the end, such as the npos
    // default, simply stops at the last line.
    for (std::size_t i = from; i < lines.size() && i < to; ++i) {
        if (auto r = parse_record(lines[i])) out.push_back(std::move(*r));
    }
    return out;
}

std::string dump(const TarvikProcess& p) {
    return "--- standard output\n" + p.out_text() + "--- standard error\n" + p.err_text();
}

std::vector<std::string> troubles(const TarvikProcess& p, std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    for (const auto& r : records(p.out_lines(), from, to)) {
        if (r.level == "WARN" || r.level == "ERROR") out.push_back(r.target + ": " + r.message);
    }
    return out;
}

}  // namespace tarvik::e2e
