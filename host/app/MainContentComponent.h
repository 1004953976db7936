#pragma once

#include <memory>

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/core/PatcherChangedHandler.h"
#include "host/processor/CustomAudioProcessor.h"

/** The inside of the main window: the audio and MIDI devices, the processor and its editor,
    and a left column with "Presets:", "load", "save" and the device selector.

    The processor is made before any device opens; the devices open on their defaults with
    the processor's channel counts and a 128-sample buffer, and every MIDI input present at
    start-up is enabled. A change of the engine's patcher rebuilds processor and editor on the
    message thread. "save" and "load" move the whole patch state to and from a state file.
*/
class MainContentComponent : public juce::Component,
                             public Zarvo::PatcherChangedHandler,
                             public juce::AsyncUpdater
{
public:
    MainContentComponent();
    ~MainContentComponent() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Any thread: asks for one rebuild on the message thread, however often it is called. */
    void patcherChanged() override;
    void handleAsyncUpdate() override;

    /** Replaces processor and editor with new ones made from the compiled-in documents. */
    void loadProcessor();

    /** Detaches the processor from the player, then deletes editor and processor. */
    void unloadProcessor();

    /** Makes mouse clicks on this component and everything inside it leave the keyboard focus alone. */
    static void disableClickFocus (juce::Component& component);

    //==============================================================================
    // State files
    /** Opens the save dialog; the chosen file receives the state. */
    void saveState();

    /** Opens the load dialog; the chosen file's state is applied. */
    void loadState();

    /** The dialogs' completions: do nothing when the user cancelled. A state is saved under
        the chosen name with the state files' suffix added when it has none; an existing file
        of that completed name is replaced only after the user confirms. */
    void writeStateToChosenFile (const juce::FileChooser& fileChooser);
    void readStateFromChosenFile (const juce::FileChooser& fileChooser);

    /** The file a state saved under the chosen name goes to. */
    static juce::File stateFileFor (const juce::File& chosen);

    /** Replaces the file's content with the processor's state, or keeps the old content and
        shows "Error whilst saving". Returns true when the file was written. */
    bool writeStateToFile (const juce::File& file);

    /** Applies the state in the file, or changes nothing and shows "Error whilst loading".
        A file larger than maxStateFileSize is refused on its size, unread, and the message
        names the file, its size and the limit. Returns true when the state was applied. */
    bool readStateFromFile (const juce::File& file);

    /** The suffix of state files, without the dot. */
    static constexpr const char* stateFileSuffix = "zarvo";

    /** The largest state file that is read, in bytes (1 MiB). A saved state of this patch
        takes under 1 KB, and the limit leaves room for data buffers of up to 768 KiB in a
        patch's state; reading the most demanding text of this size stays well under a
        second and 200 MB, where a file of tens of megabytes would hold the window for
        seconds. */
    static constexpr juce::int64 maxStateFileSize = 1 << 20;

    //==============================================================================
    CustomAudioProcessor* getProcessor() const noexcept { return processor.get(); }
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    juce::AudioProcessorPlayer& getPlayer() noexcept { return player; }

    /** How many processors this component has made so far. */
    int getNumProcessorsLoaded() const noexcept { return numProcessorsLoaded; }

private:
    void openDevices();
    void showWarning (const juce::String& title, const juce::String& message);
    void redrawWindowOnceDialogIsGone();
    void confirmOverwrite (const juce::File& target);
    /** Opens a state file dialog; once it has gone, the completion gets what was chosen. */
    void launchStateDialog (const juce::String& title, int flags,
                            void (MainContentComponent::*completion) (const juce::FileChooser&));
    /** The documents folder, else the home folder, else the file system's root. */
    static juce::File dialogStartLocation();

    //==============================================================================
    juce::AudioDeviceManager deviceManager;
    juce::AudioProcessorPlayer player;
    std::unique_ptr<CustomAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::AudioDeviceSelectorComponent deviceSelector { deviceManager, 0, 256, 0, 256,
                                                        false, false, false, false };
    juce::Label presetsLabel { "Presets:", "Presets:" };
    juce::TextButton loadButton { "load" };
    juce::TextButton saveButton { "save" };
    std::unique_ptr<juce::FileChooser> chooser;

    int numProcessorsLoaded = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
