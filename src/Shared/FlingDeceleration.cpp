#include "Shared/FlingDeceleration.hpp"

#include <algorithm>
#include <cmath>

namespace quill {

FlingDeceleration::FlingDeceleration(double velocityX, double velocityY)
    : velocityX_(std::isfinite(velocityX) ? velocityX : 0), velocityY_(std::isfinite(velocityY) ? velocityY : 0) {}

bool FlingDeceleration::isFinishedAt(double seconds) const {
    double speed = std::max(std::abs(velocityX_), std::abs(velocityY_));
    return speed * std::exp(-kFriction * std::max(seconds, 0.0)) < kStopSpeed;
}

FlingDeceleration::Offset FlingDeceleration::offsetAt(double seconds) const {
    // The integral of v·e^(-kt); all of it once too slow to see, so that the content comes to
    // rest at the same place whatever the frame times.
    if (isFinishedAt(0)) return {};  // too slow to see from the start: no coast
    double covered = isFinishedAt(seconds) ? 1 : 1 - std::exp(-kFriction * std::max(seconds, 0.0));
    return {velocityX_ / kFriction * covered, velocityY_ / kFriction * covered};
}

}  // namespace quill
