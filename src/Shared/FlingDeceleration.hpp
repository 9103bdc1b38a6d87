#pragma once

// How a fling coasts once the fingers lift from the touchpad: the scroll goes on at the
// velocity it had and slows down by friction, as GTK's own scrolled windows coast, until it
// is too slow to see. Positions come from the time since the fingers lifted, so the distance
// covered does not depend on how often frames come. Toolkit free.

namespace quill {

class FlingDeceleration {
public:
    // Slowing by e^(-4t), the friction GTK's kinetic scrolling uses.
    static constexpr double kFriction = 4;
    // Below this many pixels a second the content stands still.
    static constexpr double kStopSpeed = 1;

    struct Offset {
        double x = 0, y = 0;
        bool operator==(const Offset&) const = default;
    };

    // Velocities in pixels a second; one that is not a finite number counts as 0.
    FlingDeceleration(double velocityX, double velocityY);

    // How far the content has coasted `seconds` after the fingers lifted: the whole distance
    // (velocity / friction) once finished, nothing for a fling too slow to see from the start.
    Offset offsetAt(double seconds) const;
    bool isFinishedAt(double seconds) const;

private:
    double velocityX_, velocityY_;
};

}  // namespace quill
