#pragma once
// What every fuzz target asserts besides "no crash, no leak, no hang": a
// refusal is an error value that explains itself, and round trips hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

// A broken property aborts, which libFuzzer records as a crash with its input.
#define FUZZ_CHECK(cond) ((cond) ? void(0) : ::tarvik::fuzz::violated(#cond, __FILE__, __LINE__))

namespace tarvik::fuzz {

[[noreturn]] inline void violated(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
    std::abort();
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Any Result-like value: on failure its error must carry a message.
template <class R>
void check_refused_with_message(const R& result) {
    if (result) return;
    FUZZ_CHECK(!result.error().message().empty());
}

}  // namespace tarvik::fuzz
