// Compiled Move modules, as they come inside a package object from the node.

#include "fuzz/check.hpp"
#include "sui/encoding/move_binary.hpp"

namespace {

void walk(const sui::MoveSignatureType& type) {
    FUZZ_CHECK(!type.to_string().empty());
    (void)type.is_primitive();
    (void)type.is_tx_context();
    (void)type.is_receiving();
    (void)type.dereferenced();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto module = sui::CompiledModule::deserialize(std::span(data, size));
    tarvik::fuzz::check_refused_with_message(module);
    if (!module) return 0;
    FUZZ_CHECK(module->version() >= 1 && module->version() <= 7);
    (void)module->address();
    // The functions of the seed modules, so mutants keep reaching the
    // signature decoding, plus the module's own name and nothing.
    const std::string_view names[] = {"create_sweep_account", "create_with_four_objects", "receive_account",
                                      "set_limits", "share_bank", "share_object", "new", module->name(), ""};
    for (std::string_view name : names) {
        auto function = module->resolve_function(name);
        tarvik::fuzz::check_refused_with_message(function);
        FUZZ_CHECK(function.has_value() == module->find_function(name).has_value());
        if (!function) continue;
        FUZZ_CHECK(function->name == name);
        FUZZ_CHECK(function->argument_count() <= function->parameters.size());
        for (const auto& p : function->parameters) walk(p);
        for (const auto& r : function->returns) walk(r);
    }
    return 0;
}
