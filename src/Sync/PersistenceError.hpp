#pragma once

#include <stdexcept>
#include <string>

namespace quill {

// The persistence actor's own failure: a stored thread that belongs to no account, so its
// messages cannot be given one.
class PersistenceError : public std::runtime_error {
public:
    enum class Kind { missingThreadAccount };

    static PersistenceError missingThreadAccount(const std::string& threadId) {
        return PersistenceError(Kind::missingThreadAccount, threadId,
                                "Cannot persist messages for thread " + threadId + " without an account.");
    }

    Kind kind() const { return kind_; }
    const std::string& threadId() const { return threadId_; }

private:
    PersistenceError(Kind kind, std::string threadId, const std::string& description)
        : std::runtime_error(description), kind_(kind), threadId_(std::move(threadId)) {}

    Kind kind_;
    std::string threadId_;
};

}  // namespace quill
