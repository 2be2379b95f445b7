/*
 * Gives each commitment tier its lowercase name; a value outside the three enumerators falls back
 * to "finalized".
 */
#include "sdk/commitment_config.hpp"

namespace brevane {

std::string_view to_string(CommitmentTier tier) {
    switch (tier) {
        case CommitmentTier::processed:
            return "processed";
        case CommitmentTier::confirmed:
            return "confirmed";
        case CommitmentTier::finalized:
            return "finalized";
    }
    return "finalized";
}

}  // namespace brevane
