#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace VornaskTest
{

/** A folder of its owner's alone, under the temporary folder: made by mkdtemp, which picks
    the name and makes the folder in one step, so that no other process or thread gets the
    same one however many start at the same moment; removed with everything in it when this
    goes, however the test ended.

    Throws std::runtime_error when the folder cannot be made: a test cannot go on without it. */
class ScratchFolder
{
public:
    /** The purpose becomes part of the name, for whoever finds the folder of a killed process. */
    explicit ScratchFolder (const std::string& purpose = "test");
    ~ScratchFolder();

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    const std::filesystem::path& getPath() const noexcept { return path; }
    std::string getPathName() const { return path.string(); }

    /** The path of an entry of the folder; nothing is made. */
    std::string getChild (const std::string& name) const { return (path / name).string(); }

    /** Leaves the folder where it is when this goes: for what a failure message points to. */
    void keep() noexcept { kept = true; }

    /** Where temporary files go: $TMPDIR when it is set, else /tmp. */
    static std::filesystem::path getTemporaryFolder();

private:
    std::filesystem::path path;
    bool kept = false;
};

/** Runs a test binary's tests (run answers as RUN_ALL_TESTS does) with TMPDIR a folder of the
    process's own, made and set before any thread starts: what they and the programs they start
    put there meets nothing another test process puts there. The folder goes afterwards unless
    a test failed, since a failure message may point into it. */
int runWithATemporaryFolderOfItsOwn (const std::function<int()>& run);

} // namespace VornaskTest
