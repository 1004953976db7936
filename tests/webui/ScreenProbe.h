#pragma once

#include <juce_graphics/juce_graphics.h>

#include <sys/types.h>

namespace VornaskTest
{

/** Looks at windows on the test's display ($DISPLAY) and moves its pointer, as a user would. */
class ScreenProbe
{
public:
    ScreenProbe();
    ~ScreenProbe();

    ScreenProbe (const ScreenProbe&) = delete;
    ScreenProbe& operator= (const ScreenProbe&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }

    /** A mapped top-level window of the process, or 0. */
    unsigned long findWindowOf (pid_t pid);

    /** Keeps the window's picture (with its children, such as an embedded browser) off
        screen as well, so that grabbing it sees through windows that lie on top of it. */
    bool keepContents (unsigned long window);

    /** The window's current picture, opaque ARGB at its own size. */
    juce::Image grab (unsigned long window);

    /** The screen position of the window's top-left corner. */
    juce::Point<int> screenPositionOf (unsigned long window);

    /** Moves the pointer to a screen position; true when it is then over the window. */
    bool movePointerOver (unsigned long window, juce::Point<int> screenPosition);

    /** Presses or releases the first mouse button where the pointer is. */
    void setButton (bool pressed);

private:
    void* display = nullptr;
};

/** The distance between two colours, by the largest difference of a channel. */
int colourDistance (juce::Colour a, juce::Colour b);

} // namespace VornaskTest
