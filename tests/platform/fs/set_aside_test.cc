/*
 * Moves whatever occupies a path to a free name built from a given time, and checks the name
 * chosen and that the thing itself survives the move. One test fills the same path three times
 * with different kinds of things; the other asks for a path where nothing is.
 */
#include "platform/fs/set_aside.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

// 2026-12-24 01:02:03 UTC.
constexpr std::time_t kNow = 1798074123;

TEST(SetAsideTest, AnythingInTheWayMovesAsideUnderADatedFreeName) {
    TestSupport::TempMachineRoot root;
    const fs::path path = root.Path() / "Session.etl";
    const fs::path dated = root.Path() / "Session.etl.damaged-20261224-010203";
    struct Case {
        const char* what;
        void (*make)(const fs::path&);
        fs::path expected;
    };
    // The order matters: the time is the same throughout and earlier results stay in place, so the
    // second case finds the dated name taken and gets -1, the third -2.
    const Case cases[] = {
        {"a file", [](const fs::path& p) { std::ofstream(p) << "garbage"; }, dated},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, dated.string() + "-1"},
        {"a symbolic link", [](const fs::path& p) { fs::create_symlink("/nonexistent", p); },
         dated.string() + "-2"},
    };
    for (const Case& c : cases) {
        c.make(path);
        const auto moved = Platform::Fs::SetAside(path, kNow);
        ASSERT_TRUE(moved.has_value()) << c.what;
        EXPECT_EQ(*moved, c.expected) << c.what;
        // symlink_status looks at the link itself. The link's target does not exist, so a plain
        // exists on the path would follow it and report false even if the link had not moved.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << c.what;
        EXPECT_TRUE(fs::exists(fs::symlink_status(*moved))) << c.what;
    }
    EXPECT_TRUE(fs::is_directory(dated.string() + "-1"));
    EXPECT_TRUE(fs::is_symlink(dated.string() + "-2"));
}

TEST(SetAsideTest, NothingAtThePathIsNotSetAside) {
    TestSupport::TempMachineRoot root;
    EXPECT_FALSE(Platform::Fs::SetAside(root.Path() / "missing", kNow).has_value());
}

}  // namespace
