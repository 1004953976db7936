/*
 * Checks the process-wide registry of external factories and modules, the loader that binds a
 * module's entry points to one instance, and the host functions a module calls back through its
 * loader. Factories and modules live in shared registries that persist across tests, so the first
 * test expects exactly one factory, the last one appends another, and module counts are taken
 * relative to a starting value. Modules created with no lookup resolve every entry point to a
 * stub; a module given a lookup forwards calls to the functions it finds, passing the loader's
 * instance.
 */
#include "engine/core/EngineCore.h"
#include "engine/externals/ExternalLoader.h"
#include "engine/externals/ExternalRegistry.h"
#include "engine/vocabulary/Logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Zarvo;

// First in this file: nothing else has registered a factory yet.
TEST (ExternalRegistry, StartsWithTheLoaderFactoryOnly)
{
    // The factory list is shared by the whole process, so this count holds only while no other
    // test has yet registered a factory.
    const auto& factories = getExternalFactories();
    ASSERT_EQ (factories.size(), 1u);
    EXPECT_STREQ (factories[0].name, "ExternalLoaderFactory");
    EXPECT_EQ (factories[0].factory, &makeExternalLoader);
    EXPECT_EQ (findExternalFactory ("ExternalLoaderFactory"), &makeExternalLoader);
    EXPECT_EQ (findExternalFactory ("Other"), nullptr);
    // A null name finds no entry and is not treated as a match.
    EXPECT_EQ (findExternalFactory (nullptr), nullptr);
}

TEST (ExternalRegistry, LoadersOfOneNameShareOneModule)
{
    // Other tests also create modules, so only the growth from this starting count is checked.
    const auto before = getNumExternalModules();
    std::unique_ptr<ExternalLoader> a (makeExternalLoader (nullptr, "shared.module", "/opt/modules"));
    // Modules are keyed by name alone: a different folder under the same name reuses the first
    // module, so the three loaders add only two modules.
    std::unique_ptr<ExternalLoader> b (makeExternalLoader (nullptr, "shared.module", "/elsewhere"));
    std::unique_ptr<ExternalLoader> c (makeExternalLoader (nullptr, "other.module", "/opt/modules"));

    EXPECT_EQ (a->getModule(), b->getModule());
    EXPECT_NE (a->getModule(), c->getModule());
    EXPECT_EQ (getNumExternalModules(), before + 2);
    EXPECT_EQ (findExternalModule ("shared.module"), a->getModule());
    EXPECT_EQ (findExternalModule ("missing.module"), nullptr);

    // The first loader decided the folder; no extension is added to the path.
    EXPECT_STREQ (a->getModule()->path, "/opt/modules/shared.module");

    // Destroying loaders releases their shares; the module stays registered.
    std::weak_ptr<ExternalModule> watch = a->getModule();
    a.reset();
    b.reset();
    // The registry keeps its own share, so the module outlives both loaders.
    EXPECT_FALSE (watch.expired());
    EXPECT_EQ (getNumExternalModules(), before + 2);
}

TEST (ExternalRegistry, EveryEntryPointIsTheStubAndNothingIsCalled)
{
    // No lookup was given, so each entry point falls back to its stub.
    std::unique_ptr<ExternalLoader> loader (makeExternalLoader (nullptr, "stubbed", "dir"));
    const auto& module = *loader->getModule();

    EXPECT_EQ (module.lookup, nullptr);
    for (int i = 0; i < ExternalModule::numEntryPoints; ++i)
        EXPECT_TRUE (module.isStub (i)) << ExternalModule::entryPointNames[i];

    EXPECT_EQ (loader->getInstance(), nullptr);
    EXPECT_EQ (loader->getNumParameters(), 0u);
    EXPECT_STREQ (loader->getParameterName (0), "");
    EXPECT_STREQ (loader->getParameterId (0), "");
    EXPECT_EQ (loader->getParameterValue (0), 0);
    EXPECT_EQ (loader->getNumOutputChannels(), 0u);
    loader->initialize();
    loader->prepareToProcess (48000, 64);

    // The buffer starts at 1.0 so the check shows the stub process overwrites all 64 frames with
    // zeros rather than leaving them untouched.
    std::vector<double> out (64, 1.0);
    double* outs[] = { out.data() };
    loader->process (nullptr, 0, outs, 1, 64);
    for (auto v : out)
        ASSERT_EQ (v, 0.0);
}

TEST (ExternalRegistry, EntryPointNamesInTheirOrder)
{
    const std::vector<std::string> expected = {
        "createExternal", "deleteExternal", "initialize", "getNumMidiInputPorts", "getNumMidiOutputPorts",
        "getNumParameters", "getParameterName", "getParameterId", "getParameterInfo", "getParameterValue",
        "setParameterValue", "convertToNormalizedParameterValue", "convertFromNormalizedParameterValue",
        "constrainParameterValue", "prepareToProcess", "process", "getNumInputChannels", "getNumOutputChannels",
        "processMidiEvent", "processClockEvent",
    };

    // Indices follow this order; the forwarding test below uses index 15, which is "process".
    for (int i = 0; i < ExternalModule::numEntryPoints; ++i)
        EXPECT_EQ (ExternalModule::entryPointNames[i], expected[static_cast<std::size_t> (i)]);
}

TEST (ExternalRegistry, NamesAreCopiedWithBoundedCopies)
{
    const std::string longName (400, 'n');
    const std::string longFolder (2000, 'd');
    std::unique_ptr<ExternalLoader> loader (makeExternalLoader (nullptr, longName.c_str(), longFolder.c_str()));
    const auto& module = *loader->getModule();

    // One byte of each capacity is kept for the terminator, so the 400-character name is cut to
    // nameCapacity - 1 characters.
    EXPECT_EQ (std::string (module.name), longName.substr (0, ExternalModule::nameCapacity - 1));
    EXPECT_EQ (std::string (module.directory), longFolder.substr (0, ExternalModule::directoryCapacity - 1));
    EXPECT_LT (std::string (module.path).size(), ExternalModule::pathCapacity);

    // The same (cut) name finds the same module.
    std::unique_ptr<ExternalLoader> again (makeExternalLoader (nullptr, (longName + "tail").c_str(), ""));
    // Lookup compares the cut name, so any longer name with the same leading characters reaches
    // the same module.
    EXPECT_EQ (again->getModule(), loader->getModule());

    // Null name and folder are stored as empty strings, and joining them with the separator leaves
    // a path of "/".
    std::unique_ptr<ExternalLoader> unnamed (makeExternalLoader (nullptr, nullptr, nullptr));
    EXPECT_STREQ (unnamed->getModule()->name, "");
    EXPECT_STREQ (unnamed->getModule()->path, "/");
}

namespace
{
    // A module built in this test, found through a lookup of its own, to show that the
    // loader hands its instance and its arguments on. The registry never does this.
    int instanceStorage = 0;
    ExternalLoader* initialisedWith = nullptr;
    int deleted = 0;

    void fakeCreate (void** instance) { *instance = &instanceStorage; }
    // Counts only a delete of the instance fakeCreate handed out, proving the loader passes its
    // own instance back.
    void fakeDelete (void* instance) { if (instance == &instanceStorage) ++deleted; }
    void fakeInitialize (void*, ExternalLoader* host) { initialisedWith = host; }
    // Returns 3 only for the created instance, so a result of 3 shows the loader forwarded it.
    ParameterIndex fakeNumParameters (void* instance) { return instance == &instanceStorage ? 3 : 0; }
    // Adding the index to the value makes both arguments visible: index 2 and 0.5 give 2.5.
    number fakeConstrain (void*, ParameterIndex index, number value) { return value + static_cast<number> (index); }

    // Answers five entry points; every other name yields null, and the module uses the stub for
    // it.
    void* fakeLookup (const char* name)
    {
        const std::string n (name);
        if (n == "createExternal") return reinterpret_cast<void*> (&fakeCreate);
        if (n == "deleteExternal") return reinterpret_cast<void*> (&fakeDelete);
        if (n == "initialize") return reinterpret_cast<void*> (&fakeInitialize);
        if (n == "getNumParameters") return reinterpret_cast<void*> (&fakeNumParameters);
        if (n == "constrainParameterValue") return reinterpret_cast<void*> (&fakeConstrain);
        return nullptr;
    }
}

TEST (ExternalLoader, ForwardsToTheModuleWithItsInstance)
{
    auto module = std::make_shared<ExternalModule> ("fake", "", &fakeLookup);
    EXPECT_FALSE (module->isStub (0));
    // Index 15 ("process") is not offered by fakeLookup, so it stays a stub.
    EXPECT_TRUE (module->isStub (15));

    {
        ExternalLoader loader;
        // Attaching calls createExternal; leaving the scope calls deleteExternal once, as checked
        // after the block.
        loader.attach (module);
        EXPECT_EQ (loader.getInstance(), &instanceStorage);
        EXPECT_EQ (loader.getNumParameters(), 3u);
        EXPECT_EQ (loader.constrainParameterValue (2, 0.5), 2.5);
        loader.initialize();
        // initialize hands the loader itself to the module as its host.
        EXPECT_EQ (initialisedWith, &loader);
    }

    EXPECT_EQ (deleted, 1);
}

namespace
{
    std::vector<std::string> logged;
    void collect (LogLevel, const char* text) { logged.emplace_back (text); }
}

TEST (ExternalLoader, HostFunctionsReachTheEngineThroughTheLoader)
{
    const auto& host = getExternalHostFunctions();

    int major = -1, minor = -1;
    // The call returns 0 and reports interface version 1.0 through its out-parameters.
    EXPECT_EQ (host.getInterfaceVersion (&major, &minor), 0);
    EXPECT_EQ (major, 1);
    EXPECT_EQ (minor, 0);

    ExternalLoader loader;
    host.scheduleClockEvent (&loader, 1, 5); // no engine yet: nothing happens
    EXPECT_EQ (host.getCurrentTime (&loader), 0);

    EngineCore engine;
    // From here clock events reach the engine's pending queue.
    loader.setEngineAndParent (&engine, nullptr);

    host.scheduleClockEvent (&loader, 1, 5);
    host.scheduleClockEventWithValue (&loader, 2, 6, 0.5);
    EXPECT_EQ (engine.getNumPendingEvents(), 2u);
    // Flushing by id, and by id with value, removes both events queued above.
    host.flushClockEvents (&loader, 1, false);
    host.flushClockEventsWithValue (&loader, 2, 0.5, false);
    EXPECT_EQ (engine.getNumPendingEvents(), 0u);
    EXPECT_EQ (host.getCurrentTime (&loader), engine.getCurrentTime());

    host.sendMidiEvent (&loader, 0, 0x90, 60, 100, 0);
    const list bytes { 0x80, 60, 0 };
    host.sendMidiEventList (&loader, 0, &bytes, 0);
    // A null list is accepted without effect.
    host.sendMidiEventList (&loader, 0, nullptr, 0);
    host.sendOutlet (&loader, 0, 1, 0); // a loader without a parent: ignored

    logged.clear();
    consoleLogger().setOutputCallback (collect);
    host.log (LogLevel::Warning, "from a module");
    // A null text reaches the callback as an empty string.
    host.log (LogLevel::Info, nullptr);
    // Removing the callback stops later output from landing in logged.
    consoleLogger().setOutputCallback (nullptr);
    EXPECT_EQ (logged, (std::vector<std::string> { "from a module", "" }));
}

// Last in this file: it adds a factory.
TEST (ExternalRegistry, FactoryNamesAreBounded)
{
    const std::string longName (300, 'f');
    // This appends to the shared factory list, which is why this test must run after the one
    // expecting a single factory.
    registerExternalFactory (longName.c_str(), &makeExternalLoader);
    const auto& entry = getExternalFactories().back();
    EXPECT_EQ (std::string (entry.name), longName.substr (0, ExternalFactoryEntry::nameCapacity - 1));
    // A lookup with the name cut to 255 characters finds the entry stored under the bounded copy.
    EXPECT_EQ (findExternalFactory (longName.substr (0, 255).c_str()), &makeExternalLoader);
}
