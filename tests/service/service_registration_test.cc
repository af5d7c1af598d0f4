#include "service/service_registration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace NorvakNetworkTrackingService {
namespace {

struct SwitchCase {
    std::vector<std::string> args;
    std::optional<RegistrationSwitch> expected;
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
    for (const auto& arg : c.args)
        *out << arg << ' ';
}

class FindRegistrationSwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(FindRegistrationSwitchTest, FindsTheFirstSwitch) {
    EXPECT_EQ(FindRegistrationSwitch(GetParam().args), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindRegistrationSwitchTest,
    testing::Values(SwitchCase{{}, std::nullopt},
                    SwitchCase{{"-Service"}, RegistrationSwitch::Service},
                    SwitchCase{{"-SERVICE"}, RegistrationSwitch::Service},
                    SwitchCase{{"/service"}, RegistrationSwitch::Service},
                    SwitchCase{{"/RegServer"}, RegistrationSwitch::RegServer},
                    SwitchCase{{"-unregserver"}, RegistrationSwitch::UnregServer},
                    SwitchCase{{"-RegServerPerUser"}, RegistrationSwitch::RegServerPerUser},
                    SwitchCase{{"/UnregServerPerUser"}, RegistrationSwitch::UnregServerPerUser},
                    SwitchCase{{"Service"}, std::nullopt}, SwitchCase{{"--Service"}, std::nullopt},
                    SwitchCase{{"-Serviced"}, std::nullopt}, SwitchCase{{"-", "/"}, std::nullopt},
                    SwitchCase{{"-verbose", "/RegServer", "-Service"},
                               RegistrationSwitch::RegServer}));

}  // namespace
}  // namespace NorvakNetworkTrackingService
