/*
 * Builds one module description: bounded copies of its name and directory, the joined path, and
 * twenty entry-point pointers. Each pointer is found by name through an optional lookup, with a
 * do-nothing stub as fallback. isStub tells a stub from a resolved entry by comparing addresses.
 * The stubs live in an anonymous namespace, so only this file can make that comparison.
 */
#include "engine/externals/ExternalModule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Zarvo
{

// Worked cases: capacity 4 with "abcdef" stops n at 3, copies "abc" and terminates at index 3.
// Capacity 1 gives "". Null text copies nothing and gives "".
void copyBounded (char* destination, std::size_t capacity, const char* text) noexcept
{
    if (destination == nullptr || capacity == 0)
        return;

    std::size_t n = 0;

    if (text != nullptr)
        while (n + 1 < capacity && text[n] != 0)
            ++n;

    // With n at 0 nothing is copied, but the ternary keeps the source pointer non-null even then.
    std::memcpy (destination, text != nullptr ? text : "", n);
    destination[n] = 0;
}

namespace
{
    // The stubs: what a module answers for an entry point it does not supply.
    void stubCreateExternal (void**) {}
    // Several entries share one stub: stubCount serves four and stubConversion three, so isStub
    // compares each of those fields against the same address.
    void stubDeleteExternal (void*) {}
    void stubInitialize (void*, ExternalLoader*) {}
    Index stubCount (void*) { return 0; }
    ParameterIndex stubNumParameters (void*) { return 0; }
    const char* stubText (void*, ParameterIndex) { return ""; }
    void stubParameterInfo (void*, ParameterIndex, ParameterInfo*) {}
    number stubParameterValue (void*, ParameterIndex) { return 0; }
    void stubSetParameterValue (void*, ParameterIndex, number, MillisecondTime) {}
    number stubConversion (void*, ParameterIndex, number) { return 0; }
    void stubPrepareToProcess (void*, number, Index, bool) {}
    void stubProcess (void*, ConstSampleArray, Index, SampleArray, Index, Index) {}
    void stubMidiEvent (void*, MillisecondTime, std::int32_t, const std::uint8_t*, std::size_t) {}
    void stubClockEvent (void*, MillisecondTime, ClockId, bool, number) {}

    // The stub is stored first, so the field is set even without a lookup or when the lookup
    // returns null. A non-null address is cast to the field's own function type.
    template <typename Function>
    void resolve (Function& entryPoint, Function stub, ExternalEntryPointLookup lookup, const char* entryPointName)
    {
        entryPoint = stub;

        if (lookup == nullptr)
            return;

        if (auto* address = lookup (entryPointName))
            entryPoint = reinterpret_cast<Function> (address);
    }
}

// The order must match the fields and the indices used by resolveEntryPoints and isStub;
// reordering one binds a name to the wrong pointer.
const char* const ExternalModule::entryPointNames[numEntryPoints] = {
    "createExternal", "deleteExternal", "initialize", "getNumMidiInputPorts", "getNumMidiOutputPorts",
    "getNumParameters", "getParameterName", "getParameterId", "getParameterInfo", "getParameterValue",
    "setParameterValue", "convertToNormalizedParameterValue", "convertFromNormalizedParameterValue",
    "constrainParameterValue", "prepareToProcess", "process", "getNumInputChannels", "getNumOutputChannels",
    "processMidiEvent", "processClockEvent",
};

ExternalModule::ExternalModule (const char* moduleName, const char* moduleDirectory, ExternalEntryPointLookup entryPointLookup)
    : lookup (entryPointLookup)
{
    // Bounded copies cap name at 255 and directory at 1023 characters, so "dir/name" needs at most
    // 1280 bytes with its terminator, within pathCapacity.
    copyBounded (name, sizeof (name), moduleName);
    copyBounded (directory, sizeof (directory), moduleDirectory);

    // No extension is added. The path is only formed: no library is ever opened from it.
    std::snprintf (path, sizeof (path), "%s/%s", directory, name);

    // Runs last, after lookup was stored by the initialiser list; "ext" and "osc" have by then
    // formed the path "ext/osc".
    resolveEntryPoints();
}

void ExternalModule::resolveEntryPoints()
{
    // This is where a platform's symbol lookup would come in. None is installed in this
    // program (lookup stays null), so every entry point below is the stub.
    resolve (createExternal, &stubCreateExternal, lookup, entryPointNames[0]);
    resolve (deleteExternal, &stubDeleteExternal, lookup, entryPointNames[1]);
    resolve (initialize, &stubInitialize, lookup, entryPointNames[2]);
    resolve (getNumMidiInputPorts, &stubCount, lookup, entryPointNames[3]);
    resolve (getNumMidiOutputPorts, &stubCount, lookup, entryPointNames[4]);
    resolve (getNumParameters, &stubNumParameters, lookup, entryPointNames[5]);
    resolve (getParameterName, &stubText, lookup, entryPointNames[6]);
    resolve (getParameterId, &stubText, lookup, entryPointNames[7]);
    resolve (getParameterInfo, &stubParameterInfo, lookup, entryPointNames[8]);
    resolve (getParameterValue, &stubParameterValue, lookup, entryPointNames[9]);
    resolve (setParameterValue, &stubSetParameterValue, lookup, entryPointNames[10]);
    resolve (convertToNormalizedParameterValue, &stubConversion, lookup, entryPointNames[11]);
    resolve (convertFromNormalizedParameterValue, &stubConversion, lookup, entryPointNames[12]);
    resolve (constrainParameterValue, &stubConversion, lookup, entryPointNames[13]);
    resolve (prepareToProcess, &stubPrepareToProcess, lookup, entryPointNames[14]);
    resolve (process, &stubProcess, lookup, entryPointNames[15]);
    resolve (getNumInputChannels, &stubCount, lookup, entryPointNames[16]);
    resolve (getNumOutputChannels, &stubCount, lookup, entryPointNames[17]);
    resolve (processMidiEvent, &stubMidiEvent, lookup, entryPointNames[18]);
    resolve (processClockEvent, &stubClockEvent, lookup, entryPointNames[19]);
}

// Index i follows entryPointNames, so ExternalLoader::process asks about position 15. Any index
// outside 0 to 19 answers false.
bool ExternalModule::isStub (int i) const noexcept
{
    switch (i)
    {
        case 0:  return createExternal == &stubCreateExternal;
        case 1:  return deleteExternal == &stubDeleteExternal;
        case 2:  return initialize == &stubInitialize;
        case 3:  return getNumMidiInputPorts == &stubCount;
        case 4:  return getNumMidiOutputPorts == &stubCount;
        case 5:  return getNumParameters == &stubNumParameters;
        case 6:  return getParameterName == &stubText;
        case 7:  return getParameterId == &stubText;
        case 8:  return getParameterInfo == &stubParameterInfo;
        case 9:  return getParameterValue == &stubParameterValue;
        case 10: return setParameterValue == &stubSetParameterValue;
        case 11: return convertToNormalizedParameterValue == &stubConversion;
        case 12: return convertFromNormalizedParameterValue == &stubConversion;
        case 13: return constrainParameterValue == &stubConversion;
        case 14: return prepareToProcess == &stubPrepareToProcess;
        case 15: return process == &stubProcess;
        case 16: return getNumInputChannels == &stubCount;
        case 17: return getNumOutputChannels == &stubCount;
        case 18: return processMidiEvent == &stubMidiEvent;
        case 19: return processClockEvent == &stubClockEvent;
        default: return false;
    }
}

} // namespace Zarvo
