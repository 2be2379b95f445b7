#pragma once
// A published Move package as read from a node's object data: its compiled
// modules, type origins and linkage, checked against the protocol's size limit.

#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "sui/encoding/object_id.hpp"
#include "sui/encoding/move_binary.hpp"
#include "sui/node_client/rpc_types.hpp"

namespace sui {

// max_move_package_size of the lowest protocol version, the one clients
// check against when they form a package.
inline constexpr uint64_t kMaxMovePackageSize = 100 * 1024;

// The package's size as the protocol measures it: 8 for the version, each
// module's name and bytes, each type origin's two names plus a 32-byte id,
// and 72 bytes per linkage entry.
uint64_t move_package_size(const RawMovePackage& package);

class MovePackage {
public:
    // Forms the package from an object read with its BCS part: the id from
    // that part, the version from the object data. Fails with
    // "Bcs field in object [{}] is missing or not a package." (with
    // `package_id`) when the data carries no package, and with an
    // "ExecutionError: " text when the package exceeds `max_size`.
    static tarvik::Result<MovePackage> from_object(const ObjectID& package_id, const SuiObjectData& data,
                                                   uint64_t max_size = kMaxMovePackageSize);

    // As from_object, from the package part itself and the object's version.
    static tarvik::Result<MovePackage> create(RawMovePackage raw, SequenceNumber version,
                                              uint64_t max_size = kMaxMovePackageSize);

    const ObjectID& id() const { return raw_.id; }
    SequenceNumber version() const { return version_; }
    const RawMovePackage& raw() const { return raw_; }
    uint64_t size() const { return move_package_size(raw_); }

    // Reads one module: "Module not found in package: {}." when the package
    // has none of that name, the module reader's message when its bytes are
    // not a valid module.
    tarvik::Result<CompiledModule> module(std::string_view name) const;

private:
    MovePackage(RawMovePackage raw, SequenceNumber version) : raw_(std::move(raw)), version_(version) {}

    RawMovePackage raw_;
    SequenceNumber version_ = 0;
};

}  // namespace sui
