#include "host/app/MainContentComponent.h"

#include <cmath>

#include "host/app/AtomicFileWriter.h"
#include "host/app/BoundedFileReader.h"

namespace
{
    constexpr int columnWidth = 328;
    constexpr int bottomStripHeight = 60;
    constexpr int rowHeight = 20;
    constexpr int margin = 5;

    /** "17.0 MB (17825792 bytes)": the figure a user compares, and the exact one. */
    juce::String describeSize (juce::int64 bytes)
    {
        return juce::File::descriptionOfSizeInBytes (bytes) + " (" + juce::String (bytes) + " " + juce::translate ("bytes") + ")";
    }

    // JUCE's own dialog here: it needs no helper program and behaves the same on every desktop.
   #if JUCE_LINUX
    constexpr bool useNativeDialogs = false;
   #else
    constexpr bool useNativeDialogs = true;
   #endif
}

MainContentComponent::MainContentComponent()
{
    loadProcessor();
    openDevices();

    addAndMakeVisible (presetsLabel);
    addAndMakeVisible (loadButton);
    addAndMakeVisible (saveButton);
    loadButton.changeWidthToFitText (rowHeight);
    saveButton.changeWidthToFitText (rowHeight);
    loadButton.onClick = [this] { loadState(); };
    saveButton.onClick = [this] { saveState(); };
    addAndMakeVisible (deviceSelector);

    setSize (800, 580);
}

MainContentComponent::~MainContentComponent()
{
    // A dialog still open goes first, so that no completion can reach a half-destroyed component.
    chooser.reset();

    unloadProcessor();

    deviceManager.removeAudioCallback (&player);
    deviceManager.removeMidiInputDeviceCallback ({}, &player);
    deviceManager.closeAudioDevice();

    cancelPendingUpdate();
}

void MainContentComponent::openDevices()
{
    auto& coreObject = processor->getCoreObject();

    // Errors of the device set-up are not shown: without a device the window still works,
    // and choosing one in the selector starts processing.
    (void) deviceManager.initialiseWithDefaultDevices ((int) coreObject.getNumInputChannels(),
                                                       (int) coreObject.getNumOutputChannels());

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.bufferSize = 128;
    (void) deviceManager.setAudioDeviceSetup (setup, false);

    deviceManager.addAudioCallback (&player);

    for (const auto& input : juce::MidiInput::getAvailableDevices())
        deviceManager.setMidiInputDeviceEnabled (input.identifier, true);

    deviceManager.addMidiInputDeviceCallback ({}, &player);
}

//==============================================================================
void MainContentComponent::loadProcessor()
{
    unloadProcessor();

    processor = CustomAudioProcessor::create();
    ++numProcessorsLoaded;

    // The patcher installed while the processor was built is not reported; later ones are.
    processor->getCoreObject().setPatcherChangedHandler (this);

    player.setProcessor (processor.get());

    editor.reset (processor->createEditorIfNeeded());

    if (editor != nullptr)
    {
        addAndMakeVisible (*editor);
        resized();

        for (auto* child : editor->getChildren())
            disableClickFocus (*child);
    }
}

void MainContentComponent::unloadProcessor()
{
    if (processor == nullptr)
        return;

    // Takes the player's callback lock, so the audio thread is out of the processor afterwards.
    player.setProcessor (nullptr);

    if (editor != nullptr)
    {
        processor->editorBeingDeleted (editor.get());
        editor.reset();
    }

    processor.reset();
}

void MainContentComponent::disableClickFocus (juce::Component& component)
{
    component.setMouseClickGrabsKeyboardFocus (false);

    for (auto* child : component.getChildren())
        disableClickFocus (*child);
}

void MainContentComponent::patcherChanged()
{
    triggerAsyncUpdate();
}

void MainContentComponent::handleAsyncUpdate()
{
    loadProcessor();
}

//==============================================================================
void MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff555555));
}

void MainContentComponent::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto column = juce::jmin (width, columnWidth);

    const auto labelWidth = (int) std::ceil (presetsLabel.getFont().getStringWidthFloat (presetsLabel.getText())) + 10;

    presetsLabel.setBounds (margin, margin, labelWidth, rowHeight);
    loadButton.setTopLeftPosition (labelWidth + 2 * margin, margin);
    saveButton.setTopLeftPosition (labelWidth + loadButton.getWidth() + 3 * margin, margin);

    // As tall as the component although it starts lower: its lowest part is cut off, and
    // the selector keeps the room it lays itself out for.
    deviceSelector.setBounds (0, loadButton.getHeight() + 2 * margin, column, height);

    if (editor != nullptr)
        editor->setBounds (column, 0, width - column, juce::jmax (0, height - bottomStripHeight));
}

//==============================================================================
juce::File MainContentComponent::dialogStartLocation()
{
    // A fresh account or a server often has no documents folder. Given no folder, the
    // dialog would open in the working folder, and a state saved there lands wherever the
    // program was started from, a source tree included.
    for (const auto type : { juce::File::userDocumentsDirectory, juce::File::userHomeDirectory })
    {
        const auto folder = juce::File::getSpecialLocation (type);

        if (folder.isDirectory())
            return folder;
    }

    return juce::File ("/");
}

void MainContentComponent::saveState()
{
    launchStateDialog (juce::translate ("Save Preset"),
                       juce::FileBrowserComponent::saveMode
                           | juce::FileBrowserComponent::canSelectFiles
                           | juce::FileBrowserComponent::warnAboutOverwriting,
                       &MainContentComponent::writeStateToChosenFile);
}

void MainContentComponent::loadState()
{
    launchStateDialog (juce::translate ("Load a saved state"),
                       juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                       &MainContentComponent::readStateFromChosenFile);
}

void MainContentComponent::launchStateDialog (const juce::String& title, int flags,
                                              void (MainContentComponent::*completion) (const juce::FileChooser&))
{
    auto newChooser = std::make_unique<juce::FileChooser> (title,
                                                           dialogStartLocation(),
                                                           juce::String ("*.") + stateFileSuffix,
                                                           useNativeDialogs);
    chooser = std::move (newChooser);

    chooser->launchAsync (flags, [safeThis = SafePointer<MainContentComponent> (this), completion] (const juce::FileChooser& fc)
    {
        if (safeThis != nullptr)
        {
            safeThis->redrawWindowOnceDialogIsGone();
            (safeThis.getComponent()->*completion) (fc);
        }
    });
}

juce::File MainContentComponent::stateFileFor (const juce::File& chosen)
{
    // The dialog on Linux keeps the name as typed; without the suffix the load dialog's
    // filter would hide the file.
    return chosen.hasFileExtension (stateFileSuffix)
               ? chosen
               : chosen.getSiblingFile (chosen.getFileName() + "." + stateFileSuffix);
}

void MainContentComponent::writeStateToChosenFile (const juce::FileChooser& fileChooser)
{
    const auto chosen = fileChooser.getResult();

    if (chosen == juce::File())
        return;

    const auto target = stateFileFor (chosen);

    // The dialog asked about the name as typed; a file under the completed name gets its
    // own question, so an existing state is never replaced unasked.
    if (target != chosen && target.exists())
        confirmOverwrite (target);
    else
        writeStateToFile (target);
}

void MainContentComponent::confirmOverwrite (const juce::File& target)
{
    // The same question, in the same words, as the dialog's own.
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (juce::translate ("File already exists"))
                             .withMessage (juce::translate ("There's already a file called: FLNM")
                                               .replace ("FLNM", target.getFullPathName())
                                           + "\n\n" + juce::translate ("Are you sure you want to overwrite it?"))
                             .withButton (juce::translate ("Overwrite"))
                             .withButton (juce::translate ("Cancel"));

    juce::AlertWindow::showAsync (options, [safeThis = SafePointer<MainContentComponent> (this), target] (int result)
    {
        if (safeThis == nullptr)
            return;

        safeThis->redrawWindowOnceDialogIsGone();

        if (result != 0)
            safeThis->writeStateToFile (target);
    });
}

void MainContentComponent::readStateFromChosenFile (const juce::FileChooser& fileChooser)
{
    const auto file = fileChooser.getResult();

    if (file != juce::File())
        readStateFromFile (file);
}

bool MainContentComponent::writeStateToFile (const juce::File& file)
{
    juce::MemoryBlock state;

    const auto written = processor != nullptr
                         && processor->getState (state).wasOk()
                         && replaceFileContentAtomically (file, state.getData(), state.getSize());

    if (! written)
        showWarning (juce::translate ("Error whilst saving"),
                     juce::translate ("Couldn't write to the specified file!"));

    return written;
}

bool MainContentComponent::readStateFromFile (const juce::File& file)
{
    juce::MemoryBlock data;
    const auto read = readFileOfAtMost (file, maxStateFileSize, data);

    const auto applied = processor != nullptr
                         && read.outcome == BoundedFileRead::Outcome::read
                         && processor->applyState (data.getData(), (int) data.getSize()).wasOk();

    if (! applied)
    {
        auto message = juce::translate ("Couldn't read from the specified file!");

        if (read.outcome == BoundedFileRead::Outcome::tooLarge)
            // The name last: it may hold the other placeholders' words.
            message << "\n\n" << juce::translate ("FLNM holds SIZE; a state file may hold at most LIMIT.")
                                     .replace ("SIZE", describeSize (read.size))
                                     .replace ("LIMIT", describeSize (maxStateFileSize))
                                     .replace ("FLNM", file.getFullPathName());

        showWarning (juce::translate ("Error whilst loading"), message);
    }

    return applied;
}

void MainContentComponent::showWarning (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {}, nullptr,
                                            juce::ModalCallbackFunction::create ([safeThis = SafePointer<MainContentComponent> (this)] (int)
    {
        if (safeThis != nullptr)
            safeThis->redrawWindowOnceDialogIsGone();
    }));
}

void MainContentComponent::redrawWindowOnceDialogIsGone()
{
    // The framework closes a dialog's window and then waits for the display to confirm it;
    // while it waits, the display's requests to draw what the dialog uncovered are read into
    // the queue without anything being told of them, and they stay there until the next
    // event, such as a pointer movement, arrives. Until then the window would still show
    // the dialog. Drawing the whole window again, once the dialog is gone, needs no request.
    juce::MessageManager::callAsync ([safeThis = SafePointer<MainContentComponent> (this)]
    {
        if (safeThis != nullptr)
            safeThis->getTopLevelComponent()->repaint();
    });
}
