// Substitutions that double a value on every line must stop the file early
// instead of growing without bound.
#include <string>

#include <gtest/gtest.h>

#include "dotenv_env.hpp"

namespace tarvik {
namespace {

TEST(Dotenv, SubstitutionsStopAtTheirBoundKeepingEarlierLines) {
    // Each line doubles the one before: 30 lines would make 8 GiB.
    std::string text = "A0=0123456789abcdef\n";
    for (int i = 1; i < 30; ++i) text += "A" + std::to_string(i) + "=$A" + std::to_string(i - 1) + "$A" + std::to_string(i - 1) + "\n";
    const auto [env, complete] = testing::apply_to(text);
    EXPECT_FALSE(complete);
    // 16 bytes doubled 15 times is 512 KiB; the next line would pass 1 MiB in all.
    ASSERT_TRUE(env.contains("A15"));
    EXPECT_EQ(env.at("A15").size(), 16u << 15);
    EXPECT_FALSE(env.contains("A16"));
}

}  // namespace
}  // namespace tarvik
