#pragma once
// Shared pieces of the process-level runs: a network of fakes, the tarvik
// process pointed at it, and readers for what it wrote.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_network.hpp"
#include "support/tarvik_process.hpp"

namespace tarvik::e2e {

// Generous: a loaded machine may be slow, and every wait ends as soon as its line shows up.
inline constexpr std::chrono::seconds kWait{20};

// The tarvik binary of this build tree.
std::string tarvik_binary();

fakenet::NetworkOptions network_options(std::size_t available, std::uint64_t min_available,
                                        std::uint64_t poll_interval_secs = 1);

// tarvik with the network's settings and the given log filter (none: unset).
TarvikProcess::Options crank_options(const fakenet::FakeNetwork& net,
                                     std::optional<std::string> log_filter = "info");

// Points one setting elsewhere, e.g. a peer at a scripted fake of the test's own.
void set_setting(TarvikProcess::Options& o, const std::string& name, const std::string& value);

std::vector<Record> records(const std::vector<std::string>& lines, std::size_t from = 0,
                            std::size_t to = std::string::npos);

// Both streams, for failure messages.
std::string dump(const TarvikProcess& p);

// Records at WARN or ERROR among standard-output lines [from, to).
std::vector<std::string> troubles(const TarvikProcess& p, std::size_t from, std::size_t to);

}  // namespace tarvik::e2e
