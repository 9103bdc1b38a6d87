#pragma once

// SQL run on a store file past the program's own layer, as another build or a damaged disk
// would leave the file; a failing statement is thrown with its text.

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quill::test {

inline void runRawSQL(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(message + " in " + sql);
}

}  // namespace quill::test
