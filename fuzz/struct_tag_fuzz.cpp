// Move type texts as nodes write them in event and object-change types.

#include "fuzz/check.hpp"
#include "sui/encoding/move_type.hpp"
#include "sui/node_client/rpc_types.hpp"

// Each of the two readers must either refuse with a message or accept text whose printed form
// reads back to an equal value, so printing and parsing stay inverse for every text either one
// takes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = tarvik::fuzz::as_text(data, size);
    auto tag = sui::StructTag::parse(text);
    tarvik::fuzz::check_refused_with_message(tag);
    if (tag) {
        auto again = sui::StructTag::parse(tag->to_string());
        FUZZ_CHECK(again && *again == *tag);
    }
    auto type = sui::parse_move_type(text);
    tarvik::fuzz::check_refused_with_message(type);
    if (type) {
        auto again = sui::parse_move_type(type->to_string());
        FUZZ_CHECK(again && *again == *type);
        // Any text the Move type parser takes must also be taken by the type-input parser, giving
        // what converting the parsed type gives.
        auto input = sui::parse_type_input(text);
        FUZZ_CHECK(input && *input == type->to_type_input());
    }
    return 0;
}
