#pragma once

#include <set>
#include <vector>

#include "Settings/SystemSettingsLauncher.hpp"

namespace quill::test {

// The desktop's settings panels as a test sets them up: none installed unless it says so;
// every panel opened is recorded.
class RecordingSettingsLauncher final : public SystemSettingsLauncher {
public:
    std::set<Panel> installed;
    std::vector<Panel> opened;
    bool canOpen(Panel panel) const override { return installed.contains(panel); }
    bool open(Panel panel) override {
        if (!canOpen(panel)) return false;
        opened.push_back(panel);
        return true;
    }
};

}  // namespace quill::test
