#pragma once

// Store files for the start-up tests: damaged ones, and a look inside good ones.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "App/PersistenceController.hpp"
#include "support/MainLoopHarness.hpp"

namespace quill::test {

// Runs the main loop until the controller's opening (or reset) has published its outcome.
inline PersistenceController& settled(PersistenceController& controller) {
    runMainLoopUntil([&] { return !controller.isOpening(); });
    return controller;
}

inline constexpr const char* kNotADatabase = "This is a note, not a database. ";

inline void writeGarbage(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 200; ++i) out << kNotADatabase;
}

inline bool holdsGarbage(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(kNotADatabase) != std::string::npos;
}

inline bool hasTable(const std::filesystem::path& store, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name = ?", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, table, -1, SQLITE_STATIC);
    bool found = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) > 0;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return found;
}

// Runs `sql` on the database at `file`, creating it.
inline void runSQL(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace quill::test
