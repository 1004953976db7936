#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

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

/** Where a program started by a test writes its output: kept when the test failed, so the
    failure message can point to it, and removed otherwise. */
class TestLogFile
{
public:
    explicit TestLogFile (const std::string& what)
    {
        const char* tmp = std::getenv ("TMPDIR");
        path = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vornask-test-"
               + std::to_string (::getpid()) + "-" + what + ".log";
        std::remove (path.c_str());
    }

    ~TestLogFile()
    {
        if (! ::testing::Test::HasFailure())
            std::remove (path.c_str());
    }

    TestLogFile (const TestLogFile&) = delete;
    TestLogFile& operator= (const TestLogFile&) = delete;

    const std::string& get() const noexcept { return path; }

private:
    std::string path;
};

} // namespace VornaskTest
