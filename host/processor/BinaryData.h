#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace Zarvo
{

/** One named block of data compiled into the program. */
struct BinaryDataEntry
{
    const char* data = nullptr;
    std::size_t size = 0;
    const char* originalFileName = "";
};

/** Looks up data compiled into the program by name. */
class BinaryData
{
public:
    virtual ~BinaryData() = default;

    /** Copies the entry of exactly this name into `entry` and returns true, or returns false. */
    virtual bool lookup (const std::string& name, BinaryDataEntry& entry) const = 0;
};

/** BinaryData over a table it is given. */
class BinaryDataImpl : public BinaryData
{
public:
    using Table = std::unordered_map<std::string, BinaryDataEntry>;

    explicit BinaryDataImpl (Table entries) : table (std::move (entries)) {}

    bool lookup (const std::string& name, BinaryDataEntry& entry) const override
    {
        const auto found = table.find (name);
        if (found == table.end())
            return false;

        entry = found->second;
        return true;
    }

private:
    Table table;
};

} // namespace Zarvo
