#pragma once
// Builds a programmable transaction holding one Move call, reading the
// package and every object argument from the node to choose each input.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "sui/encoding/object_id.hpp"
#include "sui/encoding/transaction.hpp"
#include "sui/node_client/node_client.hpp"

namespace sui {

// One argument of the call: an object id text ("0x" and hex digits) for a
// struct parameter, or a plain JSON value for a primitive one (numbers or
// decimal strings for integers, strings for addresses, arrays for vectors).
using MoveCallArgument = nlohmann::ordered_json;

// Type arguments are Move type texts. Requests, one after another: the
// package, then each object argument in parameter order (a repeated object
// is read again). Every failure carries one message and no causes.
tarvik::Result<ProgrammableTransaction> build_move_call(const SuiNodeClient& client, const ObjectID& package,
                                                        std::string_view module, std::string_view function,
                                                        const std::vector<std::string>& type_arguments,
                                                        const std::vector<MoveCallArgument>& arguments);

}  // namespace sui
