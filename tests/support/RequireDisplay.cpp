// Linked into the test binaries whose cases open the display (an editor, a window, a browser
// shown), which CTest runs each case of on a display of its own. Without DISPLAY, JUCE would
// open ":0": another test's private display, which ends under the case, or the desktop of
// whoever runs it. So there, every case skips before its fixture is made.

#include <cstdlib>

#include <gtest/gtest.h>

namespace
{
    // A listener rather than an environment: a skip in an environment's set-up leaves the
    // cases unrun but reported as passed, where this one reports each as skipped.
    struct SkipWithoutDisplay : ::testing::EmptyTestEventListener
    {
        void OnTestStart (const ::testing::TestInfo&) override
        {
            const auto* display = std::getenv ("DISPLAY");

            if (display == nullptr || *display == 0)
                GTEST_SKIP() << "needs an X display (the test command gives each case one of its own)";
        }
    };

    [[maybe_unused]] const bool skipsWithoutDisplay
        = (::testing::UnitTest::GetInstance()->listeners().Append (new SkipWithoutDisplay), true);
}
