/*
 * Checks four things about ScratchFolder. Processes that race to make folders must all get
 * distinct ones. A folder must sit under the temporary folder, carry its purpose in its name, be
 * open to its owner only, and vanish with its contents. keep() must leave the folder in place. A
 * name that cannot be made must throw.
 */
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ScratchFolder.h"

using VornaskTest::ScratchFolder;
namespace fs = std::filesystem;

// Test processes start many at a time: a name that is only free when it is looked at is
// taken by the next process as well. Each process here makes folders as fast as it can,
// all at once, and keeps them so that their names can be compared afterwards.
TEST (ScratchFolder, ProcessesStartingTogetherNeverGetTheSameFolder)
{
    constexpr int numProcesses = 8, foldersEach = 32;

    // Children send their folder paths back through names. Each child also blocks on its first
    // read of go until the parent closes go, so they all start making folders at the same moment.
    int names[2];
    ASSERT_EQ (::pipe (names), 0);
    int go[2];
    ASSERT_EQ (::pipe (go), 0);

    for (int p = 0; p < numProcesses; ++p)
    {
        if (::fork() == 0)
        {
            ::close (names[0]);
            ::close (go[1]);
            char start;
            // The read gives 0 only at end of file, once every write end of go is closed. Any
            // other result makes no folders, and the count check below then reports the shortfall.
            const auto started = ::read (go[0], &start, 1); // released all at once
            for (int i = 0; i < foldersEach && started == 0; ++i)
            {
                try
                {
                    ScratchFolder folder ("race");
                    // Kept so that each name stays taken until the parent has compared them all;
                    // the parent removes them afterwards.
                    folder.keep();
                    const auto line = folder.getPathName() + "\n";
                    // Each line goes out in a single write; a line shorter than PIPE_BUF is
                    // written whole, so lines from different children do not interleave. A short
                    // write exits with 2, which the parent's exit check reports.
                    if (::write (names[1], line.data(), line.size()) != (ssize_t) line.size())
                        ::_exit (2);
                }
                catch (const std::runtime_error&)
                {
                    ::_exit (1);
                }
            }
            ::_exit (0);
        }
    }

    ::close (names[1]);
    ::close (go[0]);
    ::close (go[1]);

    std::string text;
    char buffer[4096];
    // The loop ends only when every write end of names is closed, which is why the parent closed
    // its own copy first.
    for (ssize_t n; (n = ::read (names[0], buffer, sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) n);
    ::close (names[0]);

    for (int p = 0; p < numProcesses; ++p)
    {
        int status = 0;
        ::wait (&status);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "a process could not make its folders";
    }

    std::set<std::string> distinct;
    size_t count = 0;
    // One name per newline, so count is the number of names. The directory check shows each folder
    // was really made, and the set shows that none was handed out twice.
    for (size_t start = 0, end; (end = text.find ('\n', start)) != std::string::npos; start = end + 1, ++count)
    {
        const auto name = text.substr (start, end - start);
        EXPECT_TRUE (fs::is_directory (name)) << name;
        distinct.insert (name);
        std::error_code ignored;
        fs::remove_all (name, ignored);
    }

    // 8 processes × 32 folders = 256 names, and all 256 must differ.
    EXPECT_EQ (count, (size_t) (numProcesses * foldersEach));
    EXPECT_EQ (distinct.size(), count);
}

TEST (ScratchFolder, IsPrivateNamedForItsPurposeAndGoesWithEverythingInIt)
{
    fs::path path;
    {
        ScratchFolder folder ("purpose");
        path = folder.getPath();

        EXPECT_EQ (path.parent_path(), ScratchFolder::getTemporaryFolder());
        EXPECT_EQ (path.filename().string().rfind ("vornask-purpose-", 0), 0u) << path;
        struct stat info {};
        ASSERT_EQ (::stat (path.c_str(), &info), 0);
        EXPECT_TRUE (S_ISDIR (info.st_mode));
        // mkdtemp makes the folder with mode 0700, so only its owner can read it.
        EXPECT_EQ (info.st_mode & 0777, 0700u);

        // A nested file proves that removal is recursive and not just of an empty folder.
        fs::create_directories (path / "a" / "b");
        std::ofstream (folder.getChild ("a/b/file")) << "content";
        EXPECT_EQ (folder.getChild ("x"), (path / "x").string());
    }

    EXPECT_FALSE (fs::exists (path));
}

TEST (ScratchFolder, AKeptFolderStays)
{
    fs::path path;
    {
        ScratchFolder folder;
        path = folder.getPath();
        folder.keep();
    }

    EXPECT_TRUE (fs::is_directory (path));
    // The kept folder is empty, so a plain remove is enough to clear it away.
    fs::remove (path);
}

TEST (ScratchFolder, AFolderThatCannotBeMadeIsAnError)
{
    // The slash puts the name inside a folder that does not exist, so mkdtemp fails and the
    // constructor throws.
    EXPECT_THROW (ScratchFolder ("no-such-folder/inside"), std::runtime_error);
}
