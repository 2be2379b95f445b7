#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/service.hpp"
#include "support/fake_gas_station.hpp"
#include "support/log_capture.hpp"

namespace tarvik {
namespace {

TEST(ConnectGasStation, LogsTheUrlAsConfiguredWithoutItsPassword) {
    testing::FakeGasStation station;
    const auto port = std::to_string(station.port());
    testing::LogCapture capture("info");
    ASSERT_TRUE(connect_gas_station("HTTP://localhost:" + port + "/ignored", "secret-key"));
    ASSERT_TRUE(connect_gas_station("http://user:pa55@127.0.0.1:" + port, "secret-key"));
    std::vector<std::string> own;
    for (const auto& r : capture.records()) {
        if (r.find(" tarvik") != std::string::npos) own.push_back(r);
    }
    EXPECT_EQ(own, (std::vector<std::string>{
                       "INFO tarvik: Connected to gas station at: HTTP://localhost:" + port + "/ignored",
                       "INFO tarvik: Connected to gas station at: http://user:***@127.0.0.1:" + port,
                   }));
}

}  // namespace
}  // namespace tarvik
