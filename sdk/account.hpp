#pragma once
// One decoded brevane chain account.

#include <cstdint>
#include <vector>

#include "sdk/pubkey.hpp"

namespace brevane {

struct Account {
    uint64_t lamports = 0;
    std::vector<uint8_t> data;
    Pubkey owner;
    bool executable = false;
    uint64_t rent_epoch = 0;

    friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace brevane
