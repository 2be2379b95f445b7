// A package object as sui_getObject returns it with its BCS part: the
// package is formed, checked against the size limit, and each module read.

#include "fuzz/check.hpp"
#include "fuzz/json_input.hpp"
#include "sui/move_call/move_package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = tarvik::fuzz::parse_json(tarvik::fuzz::as_text(data, size));
    if (!value) return 0;
    auto response = sui::SuiObjectResponse::from_json(*value, "/result");
    if (!response) return 0;
    auto object = response->object();
    if (!object) return 0;

    // A small limit too, so the refusal of an oversized package is reached.
    for (uint64_t limit : {sui::kMaxMovePackageSize, uint64_t{512}}) {
        auto package = sui::MovePackage::from_object(object->object_id, *object, limit);
        tarvik::fuzz::check_refused_with_message(package);
        if (!package) continue;
        FUZZ_CHECK(package->size() <= limit);
        FUZZ_CHECK(package->size() == sui::move_package_size(package->raw()));
        for (const auto& [name, bytes] : package->raw().module_map) {
            auto module = package->module(name);
            tarvik::fuzz::check_refused_with_message(module);
        }
        auto missing = package->module("no such module in any package");
        if (!package->raw().module_map.contains("no such module in any package")) FUZZ_CHECK(!missing);
        tarvik::fuzz::check_refused_with_message(missing);
    }
    return 0;
}
