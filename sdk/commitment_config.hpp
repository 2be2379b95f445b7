/*
 * Declares the three commitment tiers and CommitmentConfig, which wraps one tier; both a
 * default-built config and finalized() give the finalized tier.
 */
#pragma once
// How settled the state a node answers from must be.

#include <string_view>

namespace brevane {

enum class CommitmentTier {
    processed,
    confirmed,
    finalized,
};

std::string_view to_string(CommitmentTier tier);

struct CommitmentConfig {
    CommitmentTier commitment = CommitmentTier::finalized;

    // These are constexpr, so they can serve as compile-time values such as default arguments.
    static constexpr CommitmentConfig processed() { return {CommitmentTier::processed}; }
    static constexpr CommitmentConfig confirmed() { return {CommitmentTier::confirmed}; }
    static constexpr CommitmentConfig finalized() { return {CommitmentTier::finalized}; }

    friend constexpr bool operator==(const CommitmentConfig&, const CommitmentConfig&) = default;
};

}  // namespace brevane
