#pragma once

#include "Platform/Observation/Observable.hpp"

namespace quill {

// Whether the application is the active one, and when it becomes so.
class ApplicationActivity {
public:
    virtual ~ApplicationActivity() = default;
    virtual bool isActive() const = 0;
    // Announced each time the application becomes the active application.
    Signal<> didBecomeActive;
};

}  // namespace quill
