#pragma once

// Where the count of unread inbox mail is shown on the application's launcher icon.

#include <cstdint>

namespace quill {

class BadgeSink {
public:
    virtual ~BadgeSink() = default;
    // A count of 1 or more is shown as decimal text; 0 or less removes the badge.
    virtual void setCount(std::int64_t count) = 0;
};

}  // namespace quill
