#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace TestSupport {

using Rows = std::vector<std::vector<std::string>>;

// Every row of the query on a database file, read on a connection of its own, each cell as
// SQLite's text of it ("NULL" for NULL). The connection waits while the code under test holds
// the file.
inline Rows Query(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> connection(raw, &sqlite3_close);
    EXPECT_EQ(opened, SQLITE_OK) << file;
    sqlite3_busy_timeout(connection.get(), 60'000);
    Rows rows;
    char* message = nullptr;
    const int rc = sqlite3_exec(
        connection.get(), sql.c_str(),
        [](void* out, int count, char** values, char**) {
            auto& row = static_cast<Rows*>(out)->emplace_back();
            for (int i = 0; i < count; ++i)
                row.emplace_back(values[i] ? values[i] : "NULL");
            return 0;
        },
        &rows, &message);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
    sqlite3_free(message);
    return rows;
}

}  // namespace TestSupport
