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

// Values taken from the environment are the operator's own and do not count
// against the bound; only what the file's earlier values add does.
TEST(Dotenv, EnvironmentValuesDoNotCountAgainstTheBound) {
    const testing::Vars outside{{"BIG", std::string(100 * 1024, 'b')}};
    std::string text;
    for (int i = 0; i < 11; ++i) text += "U" + std::to_string(i) + "=${BIG}-$BIG\n";
    text += "LAST=done\n";
    const auto [env, complete] = testing::apply_to(text, outside);
    EXPECT_TRUE(complete);
    EXPECT_EQ(env.at("U10").size(), 2 * 100 * 1024 + 1);
    EXPECT_EQ(env.at("LAST"), "done");

    // Doubling a value the file itself set is still bounded, wherever its bytes came from.
    std::string doubling = "X0=$BIG\n";
    for (int i = 1; i < 6; ++i) doubling += "X" + std::to_string(i) + "=$X" + std::to_string(i - 1) + "$X" + std::to_string(i - 1) + "\n";
    const auto [doubled, whole] = testing::apply_to(doubling, outside);
    EXPECT_FALSE(whole);
    // X1 and X2 add 600 KiB of the file's own; X3 would add 800 KiB more.
    EXPECT_EQ(doubled.at("X2").size(), 4u * 100 * 1024);
    EXPECT_FALSE(doubled.contains("X3"));
}

}  // namespace
}  // namespace tarvik
