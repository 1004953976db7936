#pragma once

#include "engine/externals/ExternalModule.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Zarvo
{

class ExternalLoader;

/** Makes an object of the named module (context is ignored). */
using ExternalFactoryFunction = ExternalLoader* (*) (void* context, const char* name, const char* directory);

struct ExternalFactoryEntry
{
    static constexpr std::size_t nameCapacity = 256;

    char name[nameCapacity] = {};
    ExternalFactoryFunction factory = nullptr;
};

/** The process-wide factory list. From its first use on (even during static
    initialisation) it holds the entry "ExternalLoaderFactory" first. */
const std::vector<ExternalFactoryEntry>& getExternalFactories();

/** Adds a factory under name (copied with a bounded copy). */
void registerExternalFactory (const char* name, ExternalFactoryFunction factory);

/** The factory registered under name, or null. */
ExternalFactoryFunction findExternalFactory (const char* name);

/** The external-loader factory: an ExternalLoader for the module of that name, made and
    registered on first use, shared by every loader of the same name. No code is loaded:
    the module's entry points are all stubs. The caller owns the loader. */
ExternalLoader* makeExternalLoader (void* context, const char* name, const char* directory);

/** The registered module of that name, or null. */
std::shared_ptr<ExternalModule> findExternalModule (const char* name);

std::size_t getNumExternalModules();

} // namespace Zarvo
