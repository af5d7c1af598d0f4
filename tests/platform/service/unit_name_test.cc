// Unit names made from service names, escaped as systemd-escape escapes them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/service/service_manager.h"

namespace {

struct NameCase {
    std::wstring serviceName;
    std::string unitName;
};

// Names the case after the unit name it expects.
void PrintTo(const NameCase& nameCase, std::ostream* out) {
    *out << nameCase.unitName;
}

class UnitName : public testing::TestWithParam<NameCase> {};

TEST_P(UnitName, IsTheEscapedServiceName) {
    EXPECT_EQ(Platform::Service::UnitName(GetParam().serviceName), GetParam().unitName);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnitName,
    testing::Values(NameCase{L"Norvak Analytics Service", "norvak-analytics-service.service"},
                    NameCase{L"already-unit_name:1.0", "already-unit_name:1.0.service"},
                    NameCase{L"a/b", "a\\x2fb.service"}, NameCase{L"a\\b", "a\\x5cb.service"},
                    NameCase{L"50% off", "50\\x25-off.service"},
                    NameCase{L"tab\there", "tab\\x09here.service"},
                    NameCase{L".hidden.x", "\\x2ehidden.x.service"},
                    NameCase{L"..", "\\x2e..service"},
                    // Each UTF-8 byte on its own; only ASCII letters change case.
                    NameCase{L"\u00dcber", "\\xc3\\x9cber.service"},
                    NameCase{L"$(rm)", "\\x24\\x28rm\\x29.service"}));

}  // namespace
