// Hive writes cut by a power failure at every crash point: after the restart the hive reads as
// the whole state before or after a change, never less than every change acknowledged, never
// empty, and takes changes again.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/crash_points.h"
#include "tests/support/registry_values.h"

namespace {

using namespace RegistryValues;
using Platform::Error;
using Registry::Root;

const std::wstring kKey = L"SOFTWARE\\TesraNetworks\\Norvak";

using Values = std::map<std::wstring, Registry::Value>;

// One change through the registry, and what it does to the key's values.
struct Change {
    std::function<Error()> make;
    std::function<void(Values&)> model;
};

Change Set(const std::wstring& name, const Registry::Value& value) {
    return {[=] { return Registry::SetValue(Root::LocalMachine, kKey, name, value); },
            [=](Values& values) { values[name] = value; }};
}

Change Delete(const std::wstring& name) {
    return {[=] { return Registry::DeleteValue(Root::LocalMachine, kKey, name); },
            [=](Values& values) { values.erase(name); }};
}

Values ReadKey() {
    std::vector<Registry::NamedValue> listed;
    EXPECT_EQ(Registry::ListValues(Root::LocalMachine, kKey, listed), Error::Success)
        << Registry::LastHiveProblem();
    Values values;
    for (const auto& value : listed)
        values[value.name] = value.value;
    return values;
}

bool AnyDamagedHive(const std::filesystem::path& directory) {
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().find(".damaged-") != std::string::npos)
            return true;
    }
    return false;
}

TEST(HiveCrashConsistency, EveryCrashPointLeavesAWholeStateWithEveryAcknowledgedChange) {
    const Values before{{L"MachineGUID", Text(L"{0f8fad5b-d9cb-469f-a165-70867728950e}")},
                        {L"Switch", DWord(1)}};
    const std::vector<Change> changes{Set(L"Setting1", DWord(1)), Set(L"Switch", DWord(0)),
                                      Delete(L"Setting1"), Set(L"Setting2", Text(L"two"))};
    int acknowledged = 0;

    TestSupport::CrashScenario scenario;
    scenario.name = "hive write";
    scenario.prepare = [&] {
        for (const auto& [name, value] : before)
            ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, name, value), Error::Success);
        acknowledged = 0;
    };
    scenario.run = [&] {
        for (const Change& change : changes) {
            if (change.make() != Error::Success)
                break;
            ++acknowledged;
        }
    };
    scenario.check = [&] {
        // The state after each number of changes; the hive must read as one of those from the
        // acknowledged ones on (the change under way may have reached the disk).
        std::vector<Values> states{before};
        for (const Change& change : changes) {
            states.push_back(states.back());
            change.model(states.back());
        }
        const Values found = ReadKey();
        bool whole = false;
        for (std::size_t applied = acknowledged; applied < states.size() && !whole; ++applied)
            whole = found == states[applied];
        EXPECT_TRUE(whole) << acknowledged << " changes acknowledged; the key holds "
                           << found.size() << " values";
        EXPECT_FALSE(
            AnyDamagedHive(RegistryDirectory(std::filesystem::path(getenv("NORVAK_ROOT")))));
        // The registry takes changes again.
        ASSERT_EQ(Registry::SetValue(Root::LocalMachine, kKey, L"After", DWord(7)), Error::Success);
        EXPECT_EQ(ReadKey().at(L"After"), DWord(7));
    };
    EXPECT_GT(TestSupport::RunAtEveryCrashPoint(scenario), static_cast<int>(changes.size()));
}

}  // namespace
