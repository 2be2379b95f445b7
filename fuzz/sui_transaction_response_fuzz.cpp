// The result of executing or fetching a transaction: effects, events and
// object changes, then picking the inbox event and the created sweep account
// out of it as the service does.

#include "fuzz/check.hpp"
#include "fuzz/json_input.hpp"
#include "src/inbox_event.hpp"
#include "sui/node_client/rpc_types.hpp"

namespace {
constexpr std::string_view kInboxPackage = "0x20c1d93815a376a15b8b941b20e4e77772d030ee94653542e97bd7a6212a47d8";
constexpr std::string_view kPoolPackage = "0x8230c1f9dc232f3a40e299bf0a91d99ee0432e7a6f361480e8e06c6f92cfe877";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = tarvik::fuzz::parse_json(tarvik::fuzz::as_text(data, size));
    if (!value) return 0;
    auto response = sui::SuiTransactionBlockResponse::from_json(*value, "/result");
    tarvik::fuzz::check_refused_with_message(response);
    if (!response) return 0;

    if (response->events) {
        for (const auto& event : *response->events) {
            // A type the reader accepted prints as a type the parser accepts again.
            auto again = sui::StructTag::parse(event.type.to_string());
            FUZZ_CHECK(again && *again == event.type);
        }
    }
    for (std::string_view package : {kInboxPackage, std::string_view("InboxMessageEvent"), std::string_view("")}) {
        auto event = tarvik::extract_inbox_event(package, response->events);
        tarvik::fuzz::check_refused_with_message(event);
        if (event) FUZZ_CHECK(!event->debug_text().empty());
    }
    if (response->object_changes) {
        for (std::string_view package : {kPoolPackage, std::string_view("")}) {
            auto id = tarvik::extract_sweep_account_object_id(package, *response->object_changes);
            tarvik::fuzz::check_refused_with_message(id);
        }
    }
    return 0;
}
