#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zarvo
{

/** The way from the top of a JSON document down to the member being read, so that a
    refusal can say where in the file it arose.

    A reader enters a member before reading it and leaves it only after the member has
    read cleanly: when something throws, the trail still leads to the member that failed.
    Keys are viewed, not copied, so the document must outlive the trail's use.
*/
class JsonTrail
{
public:
    /** How many bytes of a key describe() prints; a longer key ends in "...". */
    static constexpr std::size_t longestKeyShown = 64;

    /** How many bytes of a key describe() looks at (the printed ones and the rest of a
        character cut there): a reader that keeps keys for a trail needs no more. */
    static constexpr std::size_t longestKeyUsed = longestKeyShown + 3;

    void enter (std::string_view key)     { steps.push_back ({ key, 0, false }); }
    void enter (std::uint64_t index)      { steps.push_back ({ {}, index, true }); }
    void leave() noexcept                 { steps.pop_back(); }

    /** The path as keys and indices joined by "/" (e.g. "params/Dry/value"), or "the top
        level"; long keys and long paths are shortened, and control characters and bytes
        that are no UTF-8 escaped, for printing. */
    std::string describe() const;

    /** Raises the exception being handled again, of the same type, its message ending in
        where it arose. Exceptions that carry no message of the reader's pass unchanged.
        Call only from inside a catch block. */
    [[noreturn]] void rethrowWithPlace() const;

private:
    struct Step
    {
        std::string_view key;
        std::uint64_t index;
        bool isIndex;
    };

    std::vector<Step> steps;
};

} // namespace Zarvo
