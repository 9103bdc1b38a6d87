#pragma once

// A view that has nothing worth drawing until its first data has come (a conversation before
// its messages are read): whoever shows it may wait for it, so that an empty frame is not
// drawn first. It is shown anyway after a short while.

#include <functional>

namespace quill {

class DeferredPresentation {
public:
    virtual ~DeferredPresentation() = default;
    // Calls `ready` once the view has what it shows first: now when it has it already. Not
    // called when the view goes first.
    virtual void whenReadyToPresent(std::function<void()> ready) = 0;
};

}  // namespace quill
