/*
 * Tests the editor that the base processor opens: its parameter rows, preset row and
 * data-reference rows, how sliders map to host parameters, and how rows learn of changes made
 * elsewhere. Each test builds a prepared processor, opens the editor through createEditor and
 * inspects its components, found by name or by type. A row does not repaint when told of a change:
 * it raises a flag, and its next timer tick refreshes it, with a poll interval that shortens while
 * values change and lengthens while idle. Changes inside the patch reach rows through an interface
 * the editor owns, drained by its dispatchPendingEvents. KeptStorage places editors in memory that
 * outlives them and is overwritten on close, so a late call through a stale editor pointer crashes
 * instead of passing by chance.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "TestProcessor.h"
#include "tests/support/JuceScratchFolder.h"
#include "tests/support/MessageLoop.h"
#include "engine/core/NullPatcher.h"
#include "host/editor/DataRefPropertyComp.h"
#include "host/processor/EmbeddedData.h"
#include "host/editor/PresetPropertyComp.h"
#include "host/editor/ProcessorParameterPropertyComp.h"
#include "host/editor/ZarvoAudioProcessorEditor.h"

using namespace VornaskTest;
using Zarvo::ProcessorParameterPropertyComp;
using Zarvo::ZarvoAudioProcessorEditor;

namespace
{
// The nine patch parameter ids in the order the editor's rows are expected to appear.
const char* const parameterIds[] = { "Dry", "SubMix", "Range", "Sub-1", "Sub-2", "Wave",
                                     "LowPassFilter", "HighPassFilter", "InstrumentRange" };

/** The base processor (whose editor is the generic one), prepared like the player does. */
std::unique_ptr<Zarvo::JuceAudioProcessor> makeBaseProcessor()
{
    const Zarvo::BinaryDataImpl data ({});
    auto processor = std::make_unique<Zarvo::JuceAudioProcessor> (Zarvo::embeddedPatchDescription(),
                                                                  Zarvo::embeddedPresetList(), data);
    // Two inputs and two outputs at the test rate and block size, set before prepareToPlay so the
    // processor is prepared with that bus layout.
    processor->setPlayConfigDetails (2, 2, testSampleRate, testBlockSize);
    processor->prepareToPlay (testSampleRate, testBlockSize);
    return processor;
}

std::unique_ptr<ZarvoAudioProcessorEditor> openEditor (Zarvo::JuceAudioProcessor& processor)
{
    // createEditor returns an owning raw pointer; holding it in a unique_ptr at once means an
    // editor of another type is deleted when this function returns empty.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* generic = dynamic_cast<ZarvoAudioProcessorEditor*> (editor.get());

    if (generic == nullptr)
        return {};

    // Releasing before wrapping the cast pointer moves ownership to the returned pointer, so the
    // editor is deleted exactly once.
    editor.release();
    return std::unique_ptr<ZarvoAudioProcessorEditor> (generic);
}

// Depth-first search that tests the root itself before its children, so the results come in tree
// order with parents before their descendants.
template <typename Type>
std::vector<Type*> findAll (juce::Component& root)
{
    std::vector<Type*> found;

    if (auto* c = dynamic_cast<Type*> (&root))
        found.push_back (c);

    for (auto* child : root.getChildren())
        for (auto* c : findAll<Type> (*child))
            found.push_back (c);

    return found;
}

/** What the slider's value box shows. */
juce::String shownText (juce::Slider& slider)
{
    // The first Label inside the slider is its value box; a slider without one yields a marker
    // text that no expected value matches.
    const auto labels = findAll<juce::Label> (slider);
    return labels.empty() ? juce::String ("<no text box>") : labels.front()->getText();
}

// Matches rows by component name and throws when none matches, so a missing row fails the test
// instead of leaving a reference to nothing.
ProcessorParameterPropertyComp& rowFor (ZarvoAudioProcessorEditor& editor, const juce::String& name)
{
    for (auto* row : editor.getParameterComps())
        if (row->getName() == name)
            return *row;

    throw std::runtime_error ("no row " + name.toStdString());
}

void runBlock (juce::AudioProcessor& processor, const juce::MidiBuffer& midi = {})
{
    processSilentBlocks (processor, 1, midi);
}

/** Enough blocks after a change for every interface's next throttled flush (15 ms). */
void runBlocksPastAFlush (juce::AudioProcessor& processor, const juce::MidiBuffer& midiInFirstBlock = {})
{
    // Eight blocks instead of one, so that reports held back by an interface's throttling are sent
    // before the test drains them.
    processSilentBlocks (processor, 8, midiInFirstBlock);
}

/** Editors placed in storage that outlives them and is overwritten once they are gone: a
    later call through a stale pointer to one of them jumps through garbage and crashes,
    even without a sanitizer. */
class KeptStorage
{
public:
    // The editor is built directly with the processor and its core object, not through
    // createEditor, so its memory comes from here.
    ZarvoAudioProcessorEditor* open (Zarvo::JuceAudioProcessor& processor)
    {
        constexpr auto size = sizeof (ZarvoAudioProcessorEditor);
        constexpr auto alignment = alignof (ZarvoAudioProcessorEditor);

        // size plus alignment bytes, so std::align always finds an aligned start with size bytes
        // after it; the block stays in blocks until the KeptStorage itself is destroyed.
        blocks.emplace_back (new char[size + alignment]);
        void* raw = blocks.back().get();
        auto space = size + alignment;
        void* aligned = std::align (alignment, size, raw, space);

        // Placement new: only close below runs the destructor, and the block is freed later with
        // the storage, never through the editor pointer.
        return new (aligned) ZarvoAudioProcessorEditor (&processor, processor.getCoreObject());
    }

    static void close (ZarvoAudioProcessorEditor* editor)
    {
        // The destructor runs first so the editor unregisters itself normally; only then is its
        // memory filled with 0xdd, which leaves any stale vtable pointer invalid.
        editor->~ZarvoAudioProcessorEditor();
        std::memset (static_cast<void*> (editor), 0xdd, sizeof (ZarvoAudioProcessorEditor));
    }

private:
    std::vector<std::unique_ptr<char[]>> blocks;
};

/** Ticks a row's timer until it has backed off as far as it goes. */
void idle (ProcessorParameterPropertyComp& row)
{
    // Forty ticks are more than the back-off needs: the tests below see 100 ms grow by 10 per idle
    // tick up to the 250 ms cap.
    for (int i = 0; i < 40; ++i)
        row.timerCallback();
}
} // namespace

//==============================================================================
TEST (GenericEditor, TheBaseProcessorsEditorHasNineParameterRowsAndAPresetRowIn400By250)
{
    auto processor = makeBaseProcessor();
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);

    // Nine parameter rows at 25 each plus the 25-high preset row give the 250 total content height
    // checked below.
    const auto& rows = editor->getParameterComps();
    ASSERT_EQ (rows.size(), 9);

    for (int i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ (rows[i]->getName(), parameterIds[i]);
        EXPECT_EQ (rows[i]->getParameterIndex(), i);
        EXPECT_EQ (rows[i]->getPreferredHeight(), 25);
    }

    const auto presetRows = findAll<Zarvo::PresetPropertyComp> (*editor);
    ASSERT_EQ (presetRows.size(), 1u);
    EXPECT_EQ (presetRows[0]->getName(), "Preset");
    EXPECT_TRUE (findAll<Zarvo::DataRefPropertyComp> (*editor).empty());

    EXPECT_EQ (editor->getWidth(), 400);
    EXPECT_EQ (editor->getHeight(), 250);
    EXPECT_TRUE (editor->isOpaque());
    EXPECT_EQ (editor->getPanel().getBounds(), editor->getLocalBounds());
    EXPECT_EQ (editor->getPanel().getTotalContentHeight(), 250);

    // The editor hears the engine through an interface of its own, not the processor's.
    ASSERT_NE (editor->getEditorInterface(), nullptr);
    // The editor's interface must differ from the processor's host interface, and the parameter
    // events come through that same editor interface.
    EXPECT_NE (editor->getEditorInterface(), &processor->getCoreObject().getHostInterface());
    EXPECT_EQ (editor->getParameterEventInterface(), editor->getEditorInterface());
}

TEST (GenericEditor, SteppedParametersMoveInStepsOfTheirNormalisedRange)
{
    auto processor = makeBaseProcessor();
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);

    // Stepped rows move by 1 / (steps - 1) on the normalised range: Wave has 2 steps, giving 1.0,
    // and InstrumentRange has 3, giving 0.5; continuous rows have interval 0.
    const std::map<juce::String, double> intervals { { "Wave", 1.0 }, { "InstrumentRange", 0.5 } };

    for (auto* row : editor->getParameterComps())
    {
        const auto found = intervals.find (row->getName());
        const auto expected = found != intervals.end() ? found->second : 0.0;
        auto& slider = row->getSlider();

        EXPECT_EQ (slider.getInterval(), expected) << row->getName();
        EXPECT_EQ (slider.getMinimum(), 0.0);
        EXPECT_EQ (slider.getMaximum(), 1.0);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearBar);
        EXPECT_FALSE (slider.isTextBoxEditable());
        EXPECT_TRUE (slider.isScrollWheelEnabled());
    }
}

TEST (GenericEditor, RowsShowTheParameterTextFollowedByASpace)
{
    auto processor = makeBaseProcessor();
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);

    struct Case { const char* row; const char* text; };
    const Case cases[] = { { "Dry", "0.50 " }, { "Range", "0.32 " }, { "Sub-2", "0.00 " },
                           { "HighPassFilter", "0.10 " }, { "Wave", "Half " }, { "InstrumentRange", "Standard " } };

    for (const auto& c : cases)
    {
        auto& slider = rowFor (*editor, c.row).getSlider();

        // The value asked about does not matter: the text is the parameter's current one.
        EXPECT_EQ (slider.getTextFromValue (0.9), c.text) << c.row;
        // Asking with the slider's own value gives the same text, so the shown text and the
        // queried text agree.
        EXPECT_EQ (slider.getTextFromValue (slider.getValue()), c.text) << c.row;
    }

    EXPECT_DOUBLE_EQ (rowFor (*editor, "Dry").getSlider().getValue(), 0.5);

    // After both parameters reach normalised 1.0, the rows show their last names, Full and High,
    // whatever value is asked about.
    hostParameter (*processor, "InstrumentRange").setValueNotifyingHost (1.0f);
    hostParameter (*processor, "Wave").setValueNotifyingHost (1.0f);
    EXPECT_EQ (rowFor (*editor, "InstrumentRange").getSlider().getTextFromValue (0.0), "High ");
    EXPECT_EQ (rowFor (*editor, "Wave").getSlider().getTextFromValue (0.0), "Full ");
}

TEST (GenericEditor, MovingASliderSetsTheParameterWithinAGesture)
{
    auto processor = makeBaseProcessor();
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);

    auto& parameter = hostParameter (*processor, "SubMix");
    ParameterRecorder recorder (parameter);
    auto& slider = rowFor (*editor, "SubMix").getSlider();

    // A synchronous set sends exactly one value to the host, wrapped in a gesture begin and end.
    slider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameter.getValue(), 0.25f);
    EXPECT_EQ (recorder.count (ParameterRecorder::Call::value), 1);
    EXPECT_TRUE (recorder.eachValueBetweenGestures());
    EXPECT_EQ (shownText (slider), "0.25 ");

    // The row hears its own change and shows it again without sending anything.
    rowFor (*editor, "SubMix").timerCallback();
    EXPECT_EQ (recorder.count (ParameterRecorder::Call::value), 1);
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.25);
}

TEST (GenericEditor, NamelessParametersAreUnnamedAndManyRowsScrollInAPanel400High)
{
    auto processor = makeBaseProcessor();

    // One parameter with an empty name and one with only whitespace; both rows must read Unnamed.
    processor->addParameter (new juce::AudioParameterFloat ({ "blank", 1 }, "", 0.0f, 1.0f, 0.0f));
    processor->addParameter (new juce::AudioParameterFloat ({ "spaces", 1 }, "  \t ", 0.0f, 1.0f, 0.0f));

    {
        auto editor = openEditor (*processor);
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (editor->getParameterComps().size(), 11);
        EXPECT_EQ (editor->getParameterComps()[9]->getName(), "Unnamed");
        EXPECT_EQ (editor->getParameterComps()[10]->getName(), "Unnamed");
        // Eleven parameter rows plus the preset row: 12 × 25 = 300.
        EXPECT_EQ (editor->getHeight(), 300);
    }

    // Six more rows make 17 plus the preset row, 18 × 25 = 450 of content, which exceeds the 400
    // editor height so the panel scrolls.
    for (int i = 0; i < 6; ++i)
        processor->addParameter (new juce::AudioParameterFloat ({ "extra" + juce::String (i), 1 }, "extra", 0.0f, 1.0f, 0.0f));

    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getParameterComps().size(), 17);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_EQ (editor->getPanel().getTotalContentHeight(), 18 * 25);
}

TEST (GenericEditor, ThePresetBoxListsTheProgramsAndSelectsThem)
{
    auto processor = makeBaseProcessor();
    startUp (*processor);
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);

    // Item ids are program index plus one; selected id 0 means no item is chosen when the editor
    // opens.
    auto& box = findAll<Zarvo::PresetPropertyComp> (*editor).at (0)->getComboBox();
    EXPECT_EQ (box.getName(), "Presets");
    ASSERT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemText (0), "inital");
    EXPECT_EQ (box.getItemId (0), 1);
    EXPECT_EQ (box.getItemText (1), "Vornask");
    EXPECT_EQ (box.getItemId (1), 2);
    EXPECT_EQ (box.getSelectedId(), 0);

    auto& dry = hostParameter (*processor, "Dry");
    ASSERT_FLOAT_EQ (dry.getValue(), 0.5f);

    // The compiled preset turns the dry signal fully up; it is applied with the next block.
    box.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor->getCurrentProgram(), 1);
    // The program is chosen at once, but the preset's values only arrive after a block runs and
    // the processor's events are drained.
    runBlock (*processor);
    processor->dispatchPendingEvents();
    EXPECT_FLOAT_EQ (dry.getValue(), 1.0f);

    box.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    runBlock (*processor);
    processor->dispatchPendingEvents();
    EXPECT_FLOAT_EQ (dry.getValue(), 0.5f);

    // The box does not follow program changes made elsewhere.
    processor->setCurrentProgram (1);
    // Id 1 is still shown from the earlier selection even though program 1 is now current.
    EXPECT_EQ (box.getSelectedId(), 1);
}

TEST (GenericEditor, RowsPollFasterWhileChangingAndNoSlowerThanFourTimesASecond)
{
    auto processor = makeBaseProcessor();
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);

    auto& row = rowFor (*editor, "Sub-1");
    // Rows start polling every 100 ms; one idle tick adds 10 ms.
    EXPECT_EQ (row.getTimerInterval(), 100);

    row.timerCallback();
    EXPECT_EQ (row.getTimerInterval(), 110);

    idle (row);
    EXPECT_EQ (row.getTimerInterval(), 250);

    // A change elsewhere only raises the flag; the next tick refreshes and speeds up.
    auto& parameter = hostParameter (*processor, "Sub-1");
    parameter.setValueNotifyingHost (0.75f);
    EXPECT_TRUE (row.hasChangePending());
    // 0.5 is Sub-1's start value; the slider keeps it until a tick runs.
    EXPECT_DOUBLE_EQ (row.getSlider().getValue(), 0.5);

    row.timerCallback();
    EXPECT_FALSE (row.hasChangePending());
    EXPECT_DOUBLE_EQ (row.getSlider().getValue(), 0.75);
    // After a refresh that saw a change, the interval drops to 20 ms.
    EXPECT_EQ (row.getTimerInterval(), 20);

    // Other rows are not flagged by this parameter's change.
    EXPECT_FALSE (rowFor (*editor, "Dry").hasChangePending());
}

TEST (GenericEditor, AChangeInsideThePatchReachesEveryRowThroughTheEditorsInterface)
{
    auto processor = makeBaseProcessor();
    startUp (*processor);
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);

    for (auto* row : editor->getParameterComps())
    {
        // Each row is idled first so that every flag starts cleared and every interval sits at the
        // 250 ms cap before the patch moves.
        idle (*row);
        ASSERT_FALSE (row->hasChangePending());
        ASSERT_EQ (row->getTimerInterval(), 250);
    }

    // Controller 0 moves SubMix, Sub-2, Sub-1 and Range inside the patch. Only the editor's
    // own interface is drained here, and its report flags every row, not only those four.
    runBlocksPastAFlush (*processor, controllerZero (127));
    editor->dispatchPendingEvents();

    for (auto* row : editor->getParameterComps())
        EXPECT_TRUE (row->hasChangePending()) << row->getName();

    // Each row's next tick, at most 250 ms away, shows the patch's values.
    processor->dispatchPendingEvents();
    auto& subMix = rowFor (*editor, "SubMix");
    const auto patchValue = hostParameter (*processor, "SubMix").getValue();
    ASSERT_NE (patchValue, 0.5f);
    EXPECT_NE (subMix.getSlider().getValue(), (double) patchValue);

    subMix.timerCallback();
    EXPECT_DOUBLE_EQ (subMix.getSlider().getValue(), (double) patchValue);
    EXPECT_EQ (subMix.getTimerInterval(), 20);
}

TEST (GenericEditor, RowsFollowAChangeInsideThePatchWithTheMessageLoopRunning)
{
    auto processor = makeBaseProcessor();
    startUp (*processor);
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);

    auto& range = rowFor (*editor, "Range");
    const auto before = range.getSlider().getValue();

    runBlocksPastAFlush (*processor, controllerZero (127));

    const auto& parameter = hostParameter (*processor, "Range");
    // Waits both for the host parameter to move and for the slider to match it, which with the
    // loop running takes only the row's own timer.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return parameter.getValue() != (float) before
                                         && range.getSlider().getValue() == (double) parameter.getValue(); }));
    EXPECT_EQ (range.getSlider().getTextFromValue (0.0), parameter.getCurrentValueAsText() + " ");
}

TEST (GenericEditor, AStateChangeReportFlagsEveryRowAndOtherPresetReportsDoNot)
{
    auto processor = makeBaseProcessor();
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);

    for (const auto kind : { Zarvo::PresetEvent::Set, Zarvo::PresetEvent::Get,
                             Zarvo::PresetEvent::SetBegin, Zarvo::PresetEvent::SetEnd })
    {
        // Set, Get, SetBegin and SetEnd raise no flags on any row.
        editor->handlePresetEvent (Zarvo::PresetEvent (0, kind));
        for (auto* row : editor->getParameterComps())
            EXPECT_FALSE (row->hasChangePending());
    }

    // Only StateChanged flags rows, and it flags all of them.
    editor->handlePresetEvent (Zarvo::PresetEvent (0, Zarvo::PresetEvent::StateChanged));
    for (auto* row : editor->getParameterComps())
        EXPECT_TRUE (row->hasChangePending());
}

TEST (GenericEditor, WhileTheThumbIsHeldARefreshOnlyUpdatesTheText)
{
    auto processor = makeBaseProcessor();
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);
    editor->setTopLeftPosition (0, 0);

    auto& row = rowFor (*editor, "Dry");
    auto& slider = row.getSlider();
    ASSERT_GT (slider.getWidth(), 0);

    // Press the bar without moving: the thumb is held.
    const juce::Point<float> centre = slider.getLocalBounds().getCentre().toFloat();
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    // A left-button press at the centre of the bar, with the slider as both event and original
    // component.
    const juce::MouseEvent press (source, centre, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f,
                                  0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, juce::Time::getCurrentTime(),
                                  centre, juce::Time::getCurrentTime(), 1, false);
    slider.mouseDown (press);
    // Thumb index 0 means the press grabbed the thumb, so the slider counts as being dragged.
    ASSERT_EQ (slider.getThumbBeingDragged(), 0);
    const auto held = slider.getValue();

    hostParameter (*processor, "Dry").setValueNotifyingHost (0.125f);
    // While held, refresh leaves the value where the press put it and only rewrites the value box.
    row.refresh();
    EXPECT_DOUBLE_EQ (slider.getValue(), held);
    EXPECT_EQ (shownText (slider), hostParameter (*processor, "Dry").getCurrentValueAsText() + " ");

    slider.mouseUp (press);
    row.refresh();
    // Once released, the next refresh moves the slider to the parameter's value.
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.125);
}

//==============================================================================
namespace
{
class GenericEditorDataRef : public ::testing::Test
{
protected:
    // Swaps the patcher for DataRefPatcher, which exposes one data reference named sample; the raw
    // pointer stays usable after the core object takes ownership, as long as the processor lives.
    void SetUp() override
    {
        processor = makeBaseProcessor();
        auto* patcher = new DataRefPatcher();
        ASSERT_TRUE (processor->getCoreObject().setPatcher (Zarvo::UniquePatcherInterfacePtr (patcher)));
        dataRefPatcher = patcher;
    }

    void TearDown() override
    {
        // Destroys the processor, and with it the patcher that dataRefPatcher points into, before
        // the scratch folder member goes.
        processor.reset();
    }

    const ScratchFolder scratch { "editor" };
    const juce::File directory = fileOf (scratch);
    std::unique_ptr<Zarvo::JuceAudioProcessor> processor;
    DataRefPatcher* dataRefPatcher = nullptr;
};
} // namespace

TEST_F (GenericEditorDataRef, ARowPerDataReferenceLoadsAWavThroughTheDataFileThread)
{
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);

    const auto rows = findAll<Zarvo::DataRefPropertyComp> (*editor);
    ASSERT_EQ (rows.size(), 1u);
    auto* row = editor->getDataRefComp ("sample");
    ASSERT_EQ (row, rows[0]);
    EXPECT_EQ (row->getName(), "sample");
    EXPECT_EQ (row->getLoadButton().getButtonText(), "load");
    EXPECT_EQ (row->getFileNameLabel().getText(), "");
    // Nine parameter rows, the preset row and one data-reference row: 11 × 25.
    EXPECT_EQ (editor->getHeight(), 11 * 25);

    // The right half of the row: four fifths label, one fifth button.
    row->setSize (301, 25);
    // Of 301 pixels the right half starts at 151 and is 150 wide: four fifths, 120, for the label,
    // and one fifth, 30, for the button.
    EXPECT_EQ (row->getFileNameLabel().getBounds(), juce::Rectangle<int> (151, 0, 120, 25));
    EXPECT_EQ (row->getLoadButton().getBounds(), juce::Rectangle<int> (271, 0, 30, 25));

    // Nothing is asked of the loading thread for a path where nothing exists.
    editor->dataRefFileChosen ("sample", directory.getChildFile ("missing.wav"));
    editor->dataRefFileChosen ("sample", juce::File());

    const auto file = writeTestWav (directory.getChildFile ("loop.wav"), 2, 10, 44100.0);
    // Only this existing file leads to a load, so the label can only end up showing loop.wav.
    editor->dataRefFileChosen ("sample", file);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getFileNameLabel().getText().isNotEmpty(); }));
    EXPECT_EQ (row->getFileNameLabel().getText(), "loop.wav");

    // A block runs so that the loaded buffer reaches the patcher's reference.
    runBlock (*processor);
    const auto& ref = dataRefPatcher->ref;
    ASSERT_NE (ref.data, nullptr);
    // Ten frames of two float channels: 10 × 2 × 4 = 80 bytes.
    EXPECT_EQ (ref.sizeInBytes, 80u);
    EXPECT_EQ (ref.type.channels, 2u);
    const auto* samples = reinterpret_cast<const float*> (ref.data);
    // Frame 9 in interleaved order, left then right; the expected values are the file's 16-bit
    // samples scaled by 1/32768.
    EXPECT_FLOAT_EQ (samples[2 * 9], 9.0f / 32768.0f);
    EXPECT_FLOAT_EQ (samples[2 * 9 + 1], 1009.0f / 32768.0f);

    // A later editor shows the name the processor recorded.
    editor.reset();
    auto second = openEditor (*processor);
    ASSERT_NE (second, nullptr);
    // The name comes from the processor, since the first editor and its row are gone.
    EXPECT_EQ (second->getDataRefComp ("sample")->getFileNameLabel().getText(), "loop.wav");
}

TEST_F (GenericEditorDataRef, UpdatesForOtherIdsOrOfOtherKindsChangeNothing)
{
    auto editor = openEditor (*processor);
    ASSERT_NE (editor, nullptr);
    auto* row = editor->getDataRefComp ("sample");
    ASSERT_NE (row, nullptr);

    // Posted messages are delivered in order, so by the time the sample message shows, the other
    // two have been handled and ignored.
    editor->postMessage (new Zarvo::DataRefUpdatedMessage ("other", "other.wav"));
    editor->postMessage (new juce::Message());
    editor->postMessage (new Zarvo::DataRefUpdatedMessage ("sample", "kick.wav"));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return row->getFileNameLabel().getText().isNotEmpty(); }));
    EXPECT_EQ (row->getFileNameLabel().getText(), "kick.wav");
    // No row exists for an id the patcher does not declare.
    EXPECT_EQ (editor->getDataRefComp ("other"), nullptr);
}

TEST_F (GenericEditorDataRef, AClosedEditorIsNoLongerTheDataReferenceListener)
{
    // A load that finishes after the editor went must not reach it: the processor would
    // post through a pointer into overwritten storage.
    KeptStorage storage;
    // The editor is opened and closed at once, before any load starts; only the storage keeps its
    // memory around.
    KeptStorage::close (storage.open (*processor));

    const auto file = writeTestWav (directory.getChildFile ("late.wav"), 1, 10);
    processor->loadDataRef ("sample", file.getFullPathName());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return processor->getDataRefFileName ("sample").isNotEmpty(); }));
    // Another 20 ms of dispatching lets any message the processor posted after recording the name
    // arrive; the test passes only if nothing calls into the closed editor.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (processor->getDataRefFileName ("sample"), "late.wav");
}

//==============================================================================
TEST (GenericEditorThreads, OpeningAndClosingWhileBlocksRunNeverCallsAClosedEditor)
{
    auto processor = makeBaseProcessor();
    startUp (*processor);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    // Controller 0 swings every block, so the patch keeps reporting to every interface.
    std::thread audio ([&]
    {
        // The audio thread owns its buffer and clears it each block, so every block sees silence
        // plus the controller message.
        juce::AudioBuffer<float> buffer (2, testBlockSize);

        for (int i = 0; ! stop.load(); ++i)
        {
            buffer.clear();
            // Controller 0 alternates between 0 and 127, so every block changes patch values.
            auto midi = controllerZero ((i % 2) * 127);
            processor->processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

    // Each editor lives in storage of its own that is overwritten once the editor is gone.
    constexpr int numEditors = 40;
    KeptStorage storage;
    int editorsThatHeard = 0;

    for (int i = 0; i < numEditors; ++i)
    {
        // Each editor gets its own block in storage, so the stale memory of an earlier editor is
        // never reused by a later one.
        auto* editor = storage.open (*processor);
        auto& dry = rowFor (*editor, "Dry");

        // Dry itself never moves: only the editor's own interface flags its row, so a flag
        // here means the engine called this editor from the audio thread.
        const auto heard = runMessageLoopUntil ([&]
        {
            editor->dispatchPendingEvents();
            return dry.hasChangePending();
        }, 2000);

        // Every one of the 40 editors must hear within 2 seconds, as checked at the end.
        editorsThatHeard += heard ? 1 : 0;

        // Close at once on odd rounds, while reports may be on their way.
        if (i % 2 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (3);

        KeptStorage::close (editor);
    }

    // Blocks go on for a while with every editor gone.
    const auto target = blocks.load() + 200;
    while (blocks.load() < target)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    stop.store (true);
    audio.join();

    EXPECT_EQ (editorsThatHeard, numEditors);
    // Blocks that failed inside the processor would also fail the test.
    EXPECT_EQ (processor->getNumFailedBlocks(), 0);
}
