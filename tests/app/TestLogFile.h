#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ScratchFolder.h"

namespace VornaskTest
{

/** The whole text of a file, or nothing when it cannot be read: what a started program
    has written to its log so far. */
inline std::string textOfFile (const std::string& path)
{
    std::string text;

    if (auto* f = std::fopen (path.c_str(), "r"))
    {
        char buffer[4096];
        std::size_t n = 0;

        while ((n = std::fread (buffer, 1, sizeof (buffer), f)) > 0)
            text.append (buffer, n);

        std::fclose (f);
    }

    return text;
}

/** Where a program started by a test writes its output, in a folder of its own: kept when
    the test failed, so the failure message can point to it, and removed otherwise. */
class TestLogFile
{
public:
    explicit TestLogFile (const std::string& what)
        : folder ("log-" + what), path (folder.getChild (what + ".log"))
    {
    }

    ~TestLogFile()
    {
        if (::testing::Test::HasFailure())
            folder.keep();
    }

    TestLogFile (const TestLogFile&) = delete;
    TestLogFile& operator= (const TestLogFile&) = delete;

    const std::string& get() const noexcept { return path; }

private:
    ScratchFolder folder;
    std::string path;
};

} // namespace VornaskTest
