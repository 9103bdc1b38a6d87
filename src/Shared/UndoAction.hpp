#pragma once

#include <functional>
#include <string>

#include "Platform/Concurrency/Task.hpp"

namespace quill {

// One undo offer: what the banner shows and what its "Undo" button carries out.
struct UndoAction {
    std::string id;  // a fresh UUID for every offer
    std::string title;
    // Runs on the main actor.
    std::function<Task<void>()> undo;
};

}  // namespace quill
