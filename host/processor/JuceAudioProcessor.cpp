/*
 * Builds the processor around the engine and answers JUCE's fixed queries. Construction runs in a
 * set order: buses from the description's ports (or from the engine's channel counts), host
 * parameters from the factory together with the engine-to-host index map and the notifying set,
 * the initial patch state, the preset list, and the data references compiled into the program. The
 * events timer and the data-file thread start last. Destruction stops the timer and the thread
 * before freeing the buffers the engine gives back.
 */
#include "host/processor/JuceAudioProcessor.h"

#include <iostream>

#include "host/processor/JuceAudioParameterFactory.h"

namespace Zarvo
{

namespace
{
    // True only when the element's meta sets "notify" to the boolean false. A missing element,
    // meta or flag, or a flag that is not a boolean, leaves the parameter notifying.
    bool notifyFlagSaysNo (const nlohmann::json& parameters, size_t position)
    {
        // The "notify" setting is matched by array position, not by the element's "index".
        if (! parameters.is_array() || parameters.size() <= position)
            return false;

        const auto& element = parameters[position];
        if (! element.is_object())
            return false;

        const auto meta = element.find ("meta");
        if (meta == element.end() || ! meta->is_object())
            return false;

        const auto notify = meta->find ("notify");
        return notify != meta->end() && notify->is_boolean() && ! notify->get<bool>();
    }

    bool isEmptyDocument (const nlohmann::json& document)
    {
        // Null, {} and [] all count as no presets; any other value, even a number, goes to the
        // preset list.
        return document.is_null() || ((document.is_object() || document.is_array()) && document.empty());
    }
}

// CoreObjectHolder comes before juce::AudioProcessor among the bases, so it is initialised first;
// this is what lets makeBusesProperties read channel counts from coreObject here.
JuceAudioProcessor::JuceAudioProcessor (const nlohmann::json& patchDescription,
                                        const nlohmann::json& presets,
                                        const BinaryData& data)
    : EventHandler(),
      CoreObjectHolder (this),
      juce::AudioProcessor (makeBusesProperties (coreObject, patchDescription)),
      deallocQueue (releasedBuffers),
      fileLoadQueue (std::make_unique<moodycamel::ReaderWriterQueue<DataRefLoadRequest, 32>> (32))
{
    // The formats must be registered before the data references below are decoded through this
    // manager.
    formatManager.registerBasicFormats();

    {
        // The factory holds a reference to patchDescription and lives only for this block.
        JuceAudioParameterFactory factory (patchDescription);

        // The parameters array is copied once, or left null when absent, so notifyFlagSaysNo can
        // test positions without looking it up again.
        nlohmann::json parameters;
        if (const auto found = patchDescription.find ("parameters");
            found != patchDescription.end() && found->is_array())
            parameters = *found;

        int hostIndex = 0;
        for (size_t i = 0; i < (size_t) coreObject.getNumParameters(); ++i)
        {
            auto parameter = factory.create (coreObject, (ParameterIndex) i);
            if (parameter == nullptr)
                continue;

            // Host indices count only visible parameters: if engine parameter 1 is invisible,
            // engine parameter 2 becomes host parameter 1.
            parameterIndexMap[i] = hostIndex++;
            // addParameter hands ownership of the parameter to juce::AudioProcessor.
            addParameter (parameter.release());

            if (! notifyFlagSaysNo (parameters, i))
                notifyingParameters.insert (i);
        }
    }

    // Taken after the parameters exist and before any data reference is loaded.
    initialState = coreObject.getPatcherState();

    try
    {
        // The whole document is turned back into text for PresetList. If reading fails, the catch
        // leaves no preset list at all rather than a partial one.
        if (! isEmptyDocument (presets))
            presetList = std::make_unique<PresetList> (presets.dump());
    }
    catch (const std::exception& e)
    {
        presetList.reset();
        std::cerr << "exception reading presets json " << e.what() << std::endl;
    }

    try
    {
        const auto refs = patchDescription.find ("externalDataRefs");
        if (refs != patchDescription.end() && refs->is_array())
        {
            for (const auto& ref : *refs)
            {
                // If a file or id is not a string, get throws and the catch ends the loop,
                // skipping the remaining references.
                if (! ref.is_object() || ! ref.contains ("file") || ! ref.contains ("id"))
                    continue;

                const auto file = ref["file"].get<std::string>();
                const auto id = ref["id"].get<std::string>();

                BinaryDataEntry entry;
                // A reference whose file is not in the compiled data, or is empty, is skipped
                // without a message.
                if (! data.lookup (file, entry) || entry.data == nullptr || entry.size == 0)
                    continue;

                // With false, the stream reads the compiled bytes in place without copying them;
                // the stream is then handed to createReaderFor as a unique_ptr.
                auto* stream = new juce::MemoryInputStream (entry.data, entry.size, false);
                std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (std::unique_ptr<juce::InputStream> (stream)));
                loadDataRefFromReader (juce::String::fromUTF8 (id.c_str()), juce::String::fromUTF8 (file.c_str()), std::move (reader));
            }
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << "exception reading/loading externalDataRefs" << e.what() << std::endl;
    }

    // Both start only after all the state above is complete; the timer looks for engine reports
    // every 10 ms.
    pendingEventsTimer.startTimer (10);
    dataFileThread.startThread (juce::Thread::Priority::normal);
}

JuceAudioProcessor::~JuceAudioProcessor()
{
    // Stopped first, so no dispatch runs while the processor is being torn down.
    pendingEventsTimer.stopTimer();

    // Let the loader finish the file it is on (it looks for the request between files and
    // between chunks of a long file) instead of killing it halfway through a decode.
    dataFileThread.signalThreadShouldExit();
    dataFileThread.notify();
    // A timeout of -1 waits for as long as the file in progress takes.
    dataFileThread.waitForThreadToExit (-1);

    // No audio runs any more: from here on, buffers the engine gives back (it gives back
    // every one it still holds when it is destroyed) are freed at once.
    deallocQueue.freeFromNowOn();
    // Frees the buffers that were already waiting in the queue.
    deallocQueue.freeAll();
}

//==============================================================================
juce::AudioProcessor::BusesProperties JuceAudioProcessor::makeBusesProperties (CoreObject& coreObject,
                                                                               const nlohmann::json& patchDescription)
{
    BusesProperties properties;

    try
    {
        const auto inlets = patchDescription.find ("inlets");
        const auto outlets = patchDescription.find ("outlets");

        // Ports are used only when both lists are present arrays. Because && stops at the first
        // failure, any failure falls through to the engine's counts.
        if (inlets != patchDescription.end()
            && addBusesFromPorts (true, "Input", *inlets, properties)
            && outlets != patchDescription.end()
            && addBusesFromPorts (false, "Output", *outlets, properties))
            return properties;
    }
    catch (const std::exception&)
    {
        std::cerr << "exception processing inlet json" << std::endl;
    }

    // Discards any input buses the port path had already added before the outlets failed.
    properties = BusesProperties();

    // A zero count adds no bus; a count of 2, for example, gives a stereo bus.
    if (const auto inputs = (int) coreObject.getNumInputChannels(); inputs != 0)
        properties.addBus (true, "Input", juce::AudioChannelSet::canonicalChannelSet (inputs), true);

    if (const auto outputs = (int) coreObject.getNumOutputChannels(); outputs != 0)
        properties.addBus (false, "Output", juce::AudioChannelSet::canonicalChannelSet (outputs), true);

    return properties;
}

bool JuceAudioProcessor::addBusesFromPorts (bool isInput, const std::string& defaultName,
                                            const nlohmann::json& ports, BusesProperties& properties)
{
    if (! ports.is_array())
        return false;

    std::map<std::string, int> channelsPerBus;

    for (const auto& port : ports)
    {
        // A port needs "index", "tag" and the type "signal", so a MIDI inlet adds no channel.
        if (! port.is_object() || ! port.contains ("index") || ! port.contains ("tag"))
            continue;

        const auto type = port.find ("type");
        if (type == port.end() || ! type->is_string() || type->get<std::string>() != "signal")
            continue;

        auto busName = defaultName;
        const auto meta = port.find ("meta");
        if (meta != port.end() && meta->is_object())
            if (const auto bus = meta->find ("bus"); bus != meta->end() && bus->is_string())
                busName = bus->get<std::string>();

        // Each signal port adds one channel to its bus. For example, two signal inlets whose meta
        // is not an object give one two-channel bus named after defaultName.
        ++channelsPerBus[busName];
    }

    // std::map orders the buses by name, not by port order.
    for (const auto& [name, channels] : channelsPerBus)
        properties.addBus (isInput, juce::String::fromUTF8 (name.c_str()),
                           juce::AudioChannelSet::canonicalChannelSet (channels), true);

    // An array with no signal ports still returns true, which gives no bus in that direction and
    // no fallback to the engine's counts.
    return true;
}

//==============================================================================
const juce::String JuceAudioProcessor::getName() const          { return "Zarvo Plugin"; }
double JuceAudioProcessor::getTailLengthSeconds() const         { return 0.0; }
// MIDI input and output follow the engine's port counts.
bool JuceAudioProcessor::acceptsMidi() const                    { return coreObject.getNumMidiInputPorts() != 0; }
bool JuceAudioProcessor::producesMidi() const                   { return coreObject.getNumMidiOutputPorts() != 0; }
bool JuceAudioProcessor::isMidiEffect() const                   { return false; }
bool JuceAudioProcessor::hasEditor() const                      { return true; }
// Any bus layout the host offers is accepted.
bool JuceAudioProcessor::isBusesLayoutSupported (const BusesLayout&) const { return true; }
void JuceAudioProcessor::releaseResources()
{
    // The device stopped: a state loaded or saved from now on need not wait for a block.
    coreObject.getEngine().noteDeviceStopped();
}

int JuceAudioProcessor::getHostParameterIndex (size_t engineIndex) const
{
    // An engine parameter the factory turned down has no entry, so it gives -1.
    const auto found = parameterIndexMap.find (engineIndex);
    return found != parameterIndexMap.end() ? found->second : -1;
}

} // namespace Zarvo
