#include "engine/externals/ExternalRegistry.h"

#include "engine/externals/ExternalLoader.h"
#include "engine/vocabulary/String.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace Zarvo
{

namespace
{
    struct FactoryList
    {
        std::mutex lock;
        std::vector<ExternalFactoryEntry> entries;
    };

    ExternalFactoryEntry makeEntry (const char* name, ExternalFactoryFunction factory)
    {
        ExternalFactoryEntry entry;
        copyBounded (entry.name, sizeof (entry.name), name);
        entry.factory = factory;
        return entry;
    }

    FactoryList& factoryList()
    {
        // The loader factory goes in as the list is made, on its first use: a registering
        // object of its own in this static library would be dropped by the linker from
        // any program that never names it, leaving the list empty there.
        static FactoryList list { {}, { makeEntry ("ExternalLoaderFactory", &makeExternalLoader) } };
        return list;
    }

    struct ModuleRegistry
    {
        std::mutex lock;
        std::unordered_map<String, std::shared_ptr<ExternalModule>, StringHash> modules;
    };

    ModuleRegistry& moduleRegistry()
    {
        static ModuleRegistry registry;
        return registry;
    }

    /** The same text the module stores as its name, so keys and names always agree. */
    String boundedKey (const char* name)
    {
        char key[ExternalModule::nameCapacity];
        copyBounded (key, sizeof (key), name);
        return String (key);
    }
}

const std::vector<ExternalFactoryEntry>& getExternalFactories()
{
    return factoryList().entries;
}

void registerExternalFactory (const char* name, ExternalFactoryFunction factory)
{
    const auto entry = makeEntry (name, factory);
    auto& list = factoryList();
    const std::lock_guard<std::mutex> guard (list.lock);
    list.entries.push_back (entry);
}

ExternalFactoryFunction findExternalFactory (const char* name)
{
    if (name == nullptr)
        return nullptr;

    auto& list = factoryList();
    const std::lock_guard<std::mutex> guard (list.lock);

    for (const auto& entry : list.entries)
        if (std::strncmp (entry.name, name, sizeof (entry.name)) == 0)
            return entry.factory;

    return nullptr;
}

ExternalLoader* makeExternalLoader (void*, const char* name, const char* directory)
{
    auto loader = std::make_unique<ExternalLoader>();
    std::shared_ptr<ExternalModule> module;

    {
        auto& registry = moduleRegistry();
        const std::lock_guard<std::mutex> guard (registry.lock);
        auto key = boundedKey (name);
        auto it = registry.modules.find (key);

        if (it == registry.modules.end())
        {
            // No entry-point lookup: the module resolves to stubs and nothing is loaded.
            auto created = std::make_shared<ExternalModule> (name, directory, nullptr);
            it = registry.modules.emplace (std::move (key), std::move (created)).first;
        }

        module = it->second;
    }

    loader->attach (std::move (module));
    return loader.release();
}

std::shared_ptr<ExternalModule> findExternalModule (const char* name)
{
    auto& registry = moduleRegistry();
    const std::lock_guard<std::mutex> guard (registry.lock);
    const auto it = registry.modules.find (boundedKey (name));
    return it != registry.modules.end() ? it->second : nullptr;
}

std::size_t getNumExternalModules()
{
    auto& registry = moduleRegistry();
    const std::lock_guard<std::mutex> guard (registry.lock);
    return registry.modules.size();
}

} // namespace Zarvo
