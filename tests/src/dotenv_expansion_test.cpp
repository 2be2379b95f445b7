// Substitutions that double a value on every line must stop the file early
// instead of growing without bound.
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "src/dotenv.hpp"

namespace tarvik {
namespace {

TEST(Dotenv, SubstitutionsStopAtTheirBoundKeepingEarlierLines) {
    // Each line doubles the one before: 30 lines would make 8 GiB.
    std::string text = "A0=0123456789abcdef\n";
    for (int i = 1; i < 30; ++i) text += "A" + std::to_string(i) + "=$A" + std::to_string(i - 1) + "$A" + std::to_string(i - 1) + "\n";
    std::map<std::string, std::string> env;
    const bool complete = apply_dotenv_text(text, DotenvEnv{
                                                      .get = [&](const std::string& name) -> std::optional<std::string> {
                                                          const auto it = env.find(name);
                                                          if (it == env.end()) return std::nullopt;
                                                          return it->second;
                                                      },
                                                      .set = [&](const std::string& name,
                                                                 const std::string& value) { env[name] = value; },
                                                  });
    EXPECT_FALSE(complete);
    // 16 bytes doubled 15 times is 512 KiB; the next line would pass 1 MiB in all.
    ASSERT_TRUE(env.contains("A15"));
    EXPECT_EQ(env.at("A15").size(), 16u << 15);
    EXPECT_FALSE(env.contains("A16"));
}

}  // namespace
}  // namespace tarvik
