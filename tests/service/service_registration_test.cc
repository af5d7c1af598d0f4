/*
 * Checks how argument lists are read, once for finding a registration switch and once for choosing
 * the action of a whole command line. Each check is a parameterized test: a struct holds one row
 * of arguments with the expected outcome, a fixture class hands that row to the test body through
 * GetParam, and the table below the body supplies the rows. The rows share no state, so their
 * order does not matter and a new rule needs just another row.
 */
#include "service/service_registration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace NorvakNetworkTrackingService {
namespace {

struct SwitchCase {
    std::vector<std::string> args;
    // Empty when the arguments are expected to hold no switch that counts.
    std::optional<RegistrationSwitch> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SwitchCase; without it a failing row would be shown as raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* out) {
    for (const auto& arg : c.args)
        *out << arg << ' ';
}

class FindRegistrationSwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(FindRegistrationSwitchTest, FindsTheFirstSwitch) {
    EXPECT_EQ(FindRegistrationSwitch(GetParam().args), GetParam().expected);
}

// The rows fix the matching rules: case is ignored, and one dash, two dashes or a slash may lead,
// but not three dashes or none. The whole word must match, so "-Serviced" finds nothing. An
// unknown switch is passed over, and the first match in argument order wins: "-verbose /RegServer
// -Service" gives RegServer.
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
                    SwitchCase{{"Service"}, std::nullopt},
                    SwitchCase{{"--Service"}, RegistrationSwitch::Service},
                    SwitchCase{{"--unregserver"}, RegistrationSwitch::UnregServer},
                    SwitchCase{{"---Service"}, std::nullopt}, SwitchCase{{"--"}, std::nullopt},
                    SwitchCase{{"-Serviced"}, std::nullopt}, SwitchCase{{"-", "/"}, std::nullopt},
                    SwitchCase{{"-verbose", "/RegServer", "-Service"},
                               RegistrationSwitch::RegServer}));

using Action = CommandLine::Action;

struct CommandLineCase {
    std::vector<std::string> args;
    Action action;
    // Left empty, the row makes no claim about the parsed switch.
    std::optional<RegistrationSwitch> registrationSwitch = std::nullopt;
    // Compared in every row, so the default also demands that nothing is reported as refused.
    std::string refused = "";
};

void PrintTo(const CommandLineCase& c, std::ostream* out) {
    for (const auto& arg : c.args)
        *out << arg << ' ';
}

class ParseCommandLineTest : public testing::TestWithParam<CommandLineCase> {};

// The rows rank the outcomes: an unknown switch beats help, and help beats version and
// registration. With "-Service -x -y" the action is Refuse and the argument reported is "-x", the
// first unknown one.
TEST_P(ParseCommandLineTest, ChoosesOneAction) {
    const CommandLine parsed = ParseCommandLine(GetParam().args);
    EXPECT_EQ(parsed.action, GetParam().action);
    if (GetParam().registrationSwitch) {
        EXPECT_EQ(parsed.registrationSwitch, *GetParam().registrationSwitch);
    }
    EXPECT_EQ(parsed.refusedArgument, GetParam().refused);
}

// What the service manager passes (nothing) and any word or path still start the service; a
// mistyped switch must not, and must not register either.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCommandLineTest,
    testing::Values(
        CommandLineCase{{}, Action::Start}, CommandLineCase{{"word", "/var/x"}, Action::Start},
        CommandLineCase{{"--help"}, Action::Help}, CommandLineCase{{"-h"}, Action::Help},
        CommandLineCase{{"/?"}, Action::Help},
        CommandLineCase{{"-RegServer", "--help"}, Action::Help},
        CommandLineCase{{"--version"}, Action::Version},
        CommandLineCase{{"--version", "-h"}, Action::Help},
        CommandLineCase{{"--RegServer"}, Action::Register, RegistrationSwitch::RegServer},
        CommandLineCase{{"word", "/Service"}, Action::Register, RegistrationSwitch::Service},
        CommandLineCase{{"--bogus"}, Action::Refuse, std::nullopt, "--bogus"},
        CommandLineCase{{"-RegServr"}, Action::Refuse, std::nullopt, "-RegServr"},
        CommandLineCase{{"-"}, Action::Refuse, std::nullopt, "-"},
        CommandLineCase{{"-Service", "-x", "-y"}, Action::Refuse, std::nullopt, "-x"},
        CommandLineCase{{"--help", "-x"}, Action::Refuse, std::nullopt, "-x"}));

}  // namespace
}  // namespace NorvakNetworkTrackingService
