#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace VornaskTest
{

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
