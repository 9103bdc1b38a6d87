/*
 * Keeps a failure's SQLite codes and sorts them into kinds.
 */
#include "Platform/Store/StoreError.hpp"

#include <sqlite3.h>

namespace quill {

// An extended code of 0 falls back to `code`.
StoreError::StoreError(std::string message, int code, int extendedCode, std::string sqliteMessage)
    : std::runtime_error(std::move(message)),
      code_(code),
      extendedCode_(extendedCode ? extendedCode : code),
      sqliteMessage_(std::move(sqliteMessage)) {}

bool StoreError::isConstraintViolation() const { return code_ == SQLITE_CONSTRAINT; }

bool StoreError::isBusy() const { return code_ == SQLITE_BUSY; }

bool StoreError::isUniqueViolation() const {
    // Needs the extended code: SQLITE_CONSTRAINT alone also covers NOT NULL and foreign keys.
    return extendedCode_ == SQLITE_CONSTRAINT_UNIQUE || extendedCode_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}

}  // namespace quill
