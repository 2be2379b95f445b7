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

// The sanitizers reserve address space and keep memory of their own: memory
// limits and figures only apply without them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif
inline constexpr bool kMeasuresMemory = !kSanitized;

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// How a failed count opens its record.
inline const std::string kFetchFailed = "Crank iteration failed: Failed to fetch available SUI sweep account PDAs: ";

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
