// The parsed JSON of an inbox message event, as the node writes it.

#include "fuzz/check.hpp"
#include "fuzz/json_input.hpp"
#include "src/inbox_event.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = tarvik::fuzz::parse_json(tarvik::fuzz::as_text(data, size));
    if (!value) return 0;
    auto event = tarvik::InboxMessageEventData::from_json(*value);
    tarvik::fuzz::check_refused_with_message(event);
    if (event) {
        const std::string text = event->debug_text();
        FUZZ_CHECK(text.starts_with("InboxMessageEventData {"));
        FUZZ_CHECK(fmt::format("{:?}", *event) == text);
    }
    auto number = tarvik::deserialize_u64_from_string(*value);
    tarvik::fuzz::check_refused_with_message(number);
    if (number && value->is_string()) {
        // Only digits, with at most one leading "+", name a number.
        std::string_view digits = value->get_ref<const std::string&>();
        if (digits.starts_with('+')) digits.remove_prefix(1);
        FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos);
    }
    return 0;
}
