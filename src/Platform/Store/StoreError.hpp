#pragma once

#include <stdexcept>
#include <string>

namespace quill {

// A failure of the local store. Carries SQLite's result code (extended when SQLite gave
// one) and its own text, so diagnostics can say exactly what went wrong.
class StoreError : public std::runtime_error {
public:
    StoreError(std::string message, int code, int extendedCode = 0, std::string sqliteMessage = {});

    int code() const { return code_; }
    int extendedCode() const { return extendedCode_; }
    const std::string& sqliteMessage() const { return sqliteMessage_; }

    // A UNIQUE, NOT NULL, CHECK or FOREIGN KEY constraint refused the change.
    bool isConstraintViolation() const;
    bool isUniqueViolation() const;
    // Another connection held a lock for longer than this one would wait.
    bool isBusy() const;

private:
    int code_;
    int extendedCode_;
    std::string sqliteMessage_;
};

}  // namespace quill
