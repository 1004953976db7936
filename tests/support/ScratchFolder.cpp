/*
 * Makes a folder private to its owner with mkdtemp and, on destruction, removes it with everything
 * inside unless keep() was called. runWithATemporaryFolderOfItsOwn builds on this to run a whole
 * test binary with TMPDIR pointing at one such folder.
 */
#include "ScratchFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace VornaskTest
{

ScratchFolder::ScratchFolder (const std::string& purpose)
{
    auto pattern = (getTemporaryFolder() / ("vornask-" + purpose + "-XXXXXX")).string();
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern has to sit in a writable
    // buffer that ends in a NUL.
    std::vector<char> name (pattern.begin(), pattern.end());
    name.push_back (0);

    if (::mkdtemp (name.data()) == nullptr)
        throw std::runtime_error ("no scratch folder could be made as " + pattern + ": " + std::strerror (errno));

    path = name.data();
}

ScratchFolder::~ScratchFolder()
{
    if (kept)
        return;

    std::error_code ignored;
    // Errors land in ignored because a destructor that throws while a failed test unwinds would
    // end the process.
    std::filesystem::remove_all (path, ignored);
}

std::filesystem::path ScratchFolder::getTemporaryFolder()
{
    const auto* tmp = std::getenv ("TMPDIR");
    return tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
}

int runWithATemporaryFolderOfItsOwn (const std::function<int()>& run)
{
    ScratchFolder temporaryFolder ("process");
    ::setenv ("TMPDIR", temporaryFolder.getPathName().c_str(), 1);

    // TMPDIR is already set when run() starts, so every program the tests launch inherits the
    // private folder.
    const auto result = run();

    // A nonzero result means at least one test failed, so the folder stays where its messages can
    // point.
    if (result != 0)
        temporaryFolder.keep();

    return result;
}

} // namespace VornaskTest
