#pragma once
// Printing through fmt a type that already has its text.

#include <functional>
#include <string_view>

#include <fmt/format.h>

namespace tarvik {

// A fmt::formatter for T made of T's text (to_string() unless another member
// is named), taking fmt's options for strings:
//     template <> struct fmt::formatter<X> : tarvik::TextFormatter<X> {};
template <class T, auto text = &T::to_string>
struct TextFormatter : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const T& value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(std::invoke(text, value), ctx);
    }
};

}  // namespace tarvik
