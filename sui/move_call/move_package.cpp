/*
 * Turns a package object read from the node into a checked MovePackage. from_object takes the
 * package variant out of the object's BCS part and passes it to create with the object data's
 * version. create measures the package with move_package_size and refuses it above max_size.
 * module looks up one module by name and deserializes its bytes again on every call.
 */
#include "sui/move_call/move_package.hpp"

#include <string>
#include <utility>
#include <variant>

namespace sui {

uint64_t move_package_size(const RawMovePackage& package) {
    constexpr uint64_t kVersionSize = 8;
    // Two object ids plus an 8-byte version; with the 32-byte id that is 72. Example: one module
    // "m" of 10 bytes, no origins and one linkage entry gives 8 + 1 + 10 + 72 = 91.
    constexpr uint64_t kLinkageEntrySize = 2 * ObjectID::kLength + 8;
    uint64_t size = kVersionSize;
    for (const auto& [name, bytes] : package.module_map) size += name.size() + bytes.size();
    for (const auto& origin : package.type_origin_table) {
        size += origin.module_name.size() + origin.datatype_name.size() + ObjectID::kLength;
    }
    size += kLinkageEntrySize * package.linkage_table.size();
    return size;
}

tarvik::Result<MovePackage> MovePackage::from_object(const ObjectID& package_id, const SuiObjectData& data,
                                                     uint64_t max_size) {
    // A missing bcs part and a move-object variant both fail with the same text.
    const RawMovePackage* raw = data.bcs ? std::get_if<RawMovePackage>(&*data.bcs) : nullptr;
    if (raw == nullptr) return tarvik::failf("Bcs field in object [{}] is missing or not a package.", package_id);
    return create(*raw, data.version, max_size);
}

tarvik::Result<MovePackage> MovePackage::create(RawMovePackage raw, SequenceNumber version, uint64_t max_size) {
    const uint64_t size = move_package_size(raw);
    // A size equal to max_size passes; only a larger one fails.
    if (size > max_size) {
        return tarvik::failf("ExecutionError: Move package too big (object_size: {}, max_object_size: {})", size,
                             max_size);
    }
    return MovePackage(std::move(raw), version);
}

tarvik::Result<CompiledModule> MovePackage::module(std::string_view name) const {
    auto it = raw_.module_map.find(std::string(name));
    if (it == raw_.module_map.end()) return tarvik::failf("Module not found in package: {}.", name);
    return CompiledModule::deserialize(it->second);
}

}  // namespace sui
