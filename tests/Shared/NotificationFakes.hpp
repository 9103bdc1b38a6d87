#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Shared/NotificationCenter.hpp"
#include "Shared/Pasteboard.hpp"

namespace quill::test {

// A clipboard that remembers what it holds and can refuse writes.
class FakePasteboard final : public Pasteboard {
public:
    std::optional<std::string> contents;
    bool refuseWrites = false;
    int clears = 0;
    int writes = 0;

    void clearContents() override {
        ++clears;
        contents.reset();
    }
    bool setString(const std::string& text) override {
        ++writes;
        if (refuseWrites) return false;
        contents = text;
        return true;
    }
};

}  // namespace quill::test
