/*
 * Tests the preset strip against a real engine and the shared presets folder: listing, loading on
 * a pick or step, saving, deleting and layout. Each test starts from the factory files as
 * installed, with no user presets and "Singularity" loaded. TearDown restores the folder so the
 * binary's other suites see it unchanged. User presets are ordered by creation time, so the
 * fixture waits for the file-system clock to pass every existing file before writing one. A load
 * is detected by a marker property that any load wipes, and list notifications are flushed with
 * deliverPendingMessages before any check.
 */
#include "editor/PresetPanel.h"

#include "presets/FactoryPresetNames.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/presets/CreationOrder.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using Service::PresetManager;

using zelvo::test::deliverPendingMessages;

juce::Array<juce::File> presetFiles()
{
    // Only files directly in the presets folder with the preset extension; subfolders are not
    // searched.
    return PresetManager::presetsDirectory.findChildFiles (juce::File::findFiles, false, "*." + PresetManager::presetExtension);
}

class PresetPanelTest : public zelvo::test::EngineSuite
{
protected:
    static void SetUpTestSuite()
    {
        // The factory texts are captured once per suite, right after the engine has installed
        // them.
        EngineSuite::SetUpTestSuite();
        // The engine has just installed the factory files; keep them to restore after
        // tests that overwrite or delete one.
        for (const auto& name : factoryPresetNames)
            factoryFiles[name] = PresetManager::getPresetFile (name).loadFileAsString();
    }

    /** The folder as the engine installed it: the factory files and no user presets. */
    static void restorePresetsFolder()
    {
        // Deletes every non-factory preset file, then rewrites each factory file from its
        // snapshot, which also recreates any factory file a test deleted.
        for (const auto& file : presetFiles())
            if (! factoryPresetNames.contains (file.getFileNameWithoutExtension()))
                file.deleteFile();
        for (const auto& [name, text] : factoryFiles)
            PresetManager::getPresetFile (name).replaceWithText (text);
    }

    void SetUp() override
    {
        // Queued notifications from an earlier test are handled before the folder and engine are
        // reset, not after.
        deliverPendingMessages();
        restorePresetsFolder();
        manager().loadPreset ("Singularity");
        // Cleared after the load so each test sees only the fade-in and button indices its own
        // actions set.
        engine->fadeInRequested = false;
        engine->lastPresetButton = 0;
        engine->lastBottomButton = 0;
    }

    void TearDown() override
    {
        deliverPendingMessages();
        restorePresetsFolder(); // the binary's other suites share the folder
    }

    static PresetManager& manager() { return *engine->presetManager; }

    /** Until a file created now is younger than every preset file: creation times order
        the user presets. */
    static void waitUntilYoungerThanEveryPreset()
    {
        // A failed ASSERT here leaves only this helper, not the test that called it.
        for (const auto& file : presetFiles())
            ASSERT_TRUE (zelvo::test::waitUntilCreatedNowIsYoungerThan (file)) << "the file system's clock never moved on";
    }

    /** A user preset written straight into the folder; the current preset stays. Each
        one is created later than every file before it, so it lists before them. */
    static void addUserPreset (const juce::String& name)
    {
        waitUntilYoungerThanEveryPreset();
        // Writes the current state under the new name without loading it, so the current preset
        // name is unchanged.
        manager().savePresetXml (name, state().copyState().createXml());
        ASSERT_TRUE (PresetManager::getPresetFile (name).existsAsFile());
    }

    std::unique_ptr<Gui::PresetPanel> makePanel()
    {
        // The panel receives the title and value labels the tests inspect. Save failures are
        // collected in saveFailures instead of being reported to a user.
        auto panel = std::make_unique<Gui::PresetPanel> (manager(), *engine, &title, &value);
        panel->setSize (500, 40);
        panel->reportSaveFailure = [this] (const juce::String& reason) { saveFailures.add (reason); };
        return panel;
    }

    static juce::StringArray items (juce::ComboBox& list)
    {
        juce::StringArray result;
        // Item texts in list order.
        for (int i = 0; i < list.getNumItems(); ++i)
            result.add (list.getItemText (i));
        return result;
    }

    /** A property that every preset load drops (it replaces the whole tree). */
    static void markState() { state().state.setProperty ("loadMarker", true, nullptr); }
    // Blanks the preset-name property, which the tests use as "no current preset".
    static void clearCurrentPreset() { state().state.setProperty (PresetManager::presetNameProperty, "", nullptr); }
    static bool stateWasReplaced() { return ! state().state.hasProperty ("loadMarker"); }

    juce::Label title, value;
    juce::StringArray saveFailures;
    // inline static, so one snapshot is shared by the whole suite and filled once in
    // SetUpTestSuite.
    static inline std::map<juce::String, juce::String> factoryFiles;
};

TEST_F (PresetPanelTest, ListsShowFactoryPresetsThenUserPresetsNewestFirstAndSelectTheCurrentOne)
{
    // "Newer" is created after "Older", so it lists first. "Coil" is then loaded before the panel
    // exists, and markState lets the test see whether building the panel loads anything.
    addUserPreset ("Older");
    addUserPreset ("Newer");
    manager().loadPreset ("Coil");
    markState();

    auto panel = makePanel();
    deliverPendingMessages();

    auto& factory = panel->getFactoryPresetList();
    auto& custom = panel->getCustomPresetList();
    EXPECT_EQ (items (factory), factoryPresetNames);
    EXPECT_EQ (items (custom), juce::StringArray ({ "Newer", "Older" }));
    // Both lists number their items from ID 1; ID 0 means nothing is selected.
    EXPECT_EQ (factory.getItemId (0), 1);
    EXPECT_EQ (custom.getItemId (0), 1);
    EXPECT_EQ (factory.getText(), "Coil");
    EXPECT_EQ (custom.getSelectedId(), 0);
    EXPECT_EQ (factory.getTextWhenNothingSelected(), "Factory presets");
    EXPECT_EQ (custom.getTextWhenNothingSelected(), "Custom presets");

    // Showing the current preset loads nothing.
    EXPECT_FALSE (stateWasReplaced());
    EXPECT_FALSE (engine->fadeInRequested.load());
}

TEST_F (PresetPanelTest, PickingAFactoryPresetLoadsItAndBringsSlotLabelsAndModeInLine)
{
    addUserPreset ("Mine");
    manager().loadPreset ("Mine");
    auto panel = makePanel();
    ASSERT_EQ (panel->getCustomPresetList().getText(), "Mine");

    // Active slot 3, last preset button 2 and last bottom button 4 are set before the pick, and
    // the value label holds "7.5".
    panel->activeSlot = 3;
    engine->lastPresetButton = 2;
    engine->lastBottomButton = 4;
    auto modeResets = 0;
    panel->onModeReset = [&] { ++modeResets; };
    value.setText ("7.5", juce::dontSendNotification);
    markState();

    // The asynchronous list notification is what loads the preset, so nothing is checked until the
    // messages have been delivered.
    panel->getFactoryPresetList().setSelectedItemIndex (factoryPresetNames.indexOf ("Coil"), juce::sendNotificationAsync);
    deliverPendingMessages();

    EXPECT_TRUE (stateWasReplaced());
    EXPECT_EQ (manager().getCurrentPreset(), "Coil");
    EXPECT_TRUE (engine->fadeInRequested.load());
    EXPECT_EQ (panel->getCustomPresetList().getSelectedId(), 0);
    EXPECT_EQ (title.getText(), "Coil");
    EXPECT_EQ (value.getText(), "");
    // The slot name is stored at lastPresetButton (2), while the p3n property follows activeSlot
    // (3). The bottom button returns to 0 and the mode reset fires exactly once.
    EXPECT_EQ (engine->presetSlotNames[2], "Coil");
    EXPECT_EQ (state().state["p3n"].toString(), "Coil");
    EXPECT_EQ (engine->lastBottomButton, 0);
    EXPECT_EQ (static_cast<int> (state().state["lastBottomButton"]), 0);
    EXPECT_EQ (static_cast<int> (state().state["lastPresetButton"]), 2);
    EXPECT_EQ (modeResets, 1);
}

TEST_F (PresetPanelTest, PickingAPresetWhoseFileIsGoneKeepsTheSettingsButNamesTheSlot)
{
    // With "Hostile"'s file gone, picking it leaves the settings and the current preset
    // "Singularity" as they were. Slot 0 and the title still take its name.
    PresetManager::getPresetFile ("Hostile").deleteFile();
    auto panel = makePanel();
    markState();

    panel->getFactoryPresetList().setSelectedItemIndex (factoryPresetNames.indexOf ("Hostile"), juce::sendNotificationAsync);
    deliverPendingMessages();

    EXPECT_FALSE (stateWasReplaced());
    EXPECT_EQ (manager().getCurrentPreset(), "Singularity");
    EXPECT_EQ (engine->presetSlotNames[0], "Hostile");
    EXPECT_EQ (title.getText(), "Hostile");
}

// Starting preset, whether two user presets exist, step direction, and the preset expected after
// the step, with the list and index it should be selected at.
struct StepCase
{
    const char* current;
    bool withUserPresets;
    bool forward;
    const char* expected;
    bool expectedInCustomList;
    int expectedItemIndex;
};

class PresetPanelStepTest : public PresetPanelTest, public ::testing::WithParamInterface<StepCase>
{
};

TEST_P (PresetPanelStepTest, StepsLoadTheNeighbourAndSelectIt)
{
    const auto& c = GetParam();
    if (c.withUserPresets)
    {
        addUserPreset ("Oldest");
        addUserPreset ("Newest");
    }
    manager().loadPreset (c.current);
    // An empty current name is forced by blanking the property after loadPreset (""), whatever
    // that call did.
    if (juce::String (c.current).isEmpty())
        clearCurrentPreset();

    auto panel = makePanel();
    markState();
    // Calls buttonClicked directly rather than simulating a mouse click.
    panel->buttonClicked (c.forward ? &panel->getNextPresetButton() : &panel->getPreviousPresetButton());
    deliverPendingMessages();

    EXPECT_TRUE (engine->fadeInRequested.load());
    EXPECT_EQ (manager().getCurrentPreset(), c.expected);
    auto& shown = c.expectedInCustomList ? panel->getCustomPresetList() : panel->getFactoryPresetList();
    auto& other = c.expectedInCustomList ? panel->getFactoryPresetList() : panel->getCustomPresetList();
    EXPECT_EQ (shown.getSelectedItemIndex(), c.expectedItemIndex);
    EXPECT_EQ (other.getSelectedId(), 0);
    // The list notification did the bookkeeping of a pick.
    EXPECT_EQ (title.getText(), c.expected);
    EXPECT_EQ (engine->presetSlotNames[0], c.expected);
}

// Steps run through the factory list, then the custom list newest first, and wrap at both ends.
// "Void Titan", the last factory entry at index 19, steps forward to "Singularity" at index 0, or
// to "Newest" when user presets exist. "Singularity" steps back to "Void Titan", or to "Oldest" at
// custom index 1. With no current preset, a forward step lands on "Singularity".
INSTANTIATE_TEST_SUITE_P (
    Cases, PresetPanelStepTest,
    ::testing::Values (StepCase { "Void Titan", false, true, "Singularity", false, 0 },
                       StepCase { "Void Titan", true, true, "Newest", true, 0 },
                       StepCase { "Singularity", false, false, "Void Titan", false, 19 },
                       StepCase { "Singularity", true, false, "Oldest", true, 1 },
                       StepCase { "Flesh Reaver", false, true, "Iron Directive", false, 2 },
                       StepCase { "Newest", true, true, "Oldest", true, 1 },
                       StepCase { "", false, true, "Singularity", false, 0 }));

TEST_F (PresetPanelTest, SaveWritesIntoThePresetsFolderAndSelectsTheNewPresetFirstInTheCustomList)
{
    addUserPreset ("Earlier");
    auto panel = makePanel();
    // A path outside the presets folder that is never created. Only its file name decides where
    // the preset goes.
    const auto elsewhere = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("elsewhere");
    waitUntilYoungerThanEveryPreset(); // "My Tone" is created after "Earlier"

    // true means the preset was saved.
    EXPECT_TRUE (panel->onSaveFileChosen (elsewhere.getChildFile ("My Tone." + PresetManager::presetExtension)));
    deliverPendingMessages();

    EXPECT_TRUE (PresetManager::getPresetFile ("My Tone").existsAsFile());
    EXPECT_FALSE (elsewhere.exists());
    // The new preset lists before "Earlier", is selected at index 0, and the factory list is left
    // with no selection.
    EXPECT_EQ (items (panel->getCustomPresetList()), juce::StringArray ({ "My Tone", "Earlier" }));
    EXPECT_EQ (panel->getCustomPresetList().getSelectedItemIndex(), 0);
    EXPECT_EQ (panel->getFactoryPresetList().getSelectedId(), 0);
    // Re-selecting it went through the list notification, which loaded it again.
    EXPECT_EQ (manager().getCurrentPreset(), "My Tone");
    EXPECT_EQ (title.getText(), "My Tone");
}

TEST_F (PresetPanelTest, SaveDialogListsThePresetsAlreadyInTheFolderAndAsksNothingBeforeOverwriting)
{
    addUserPreset ("Mine");
    // Save mode without open mode, and no overwrite warning.
    constexpr auto flags = Gui::PresetPanel::saveDialogFlags;
    EXPECT_NE (flags & juce::FileBrowserComponent::saveMode, 0);
    EXPECT_EQ (flags & juce::FileBrowserComponent::openMode, 0);
    EXPECT_EQ (flags & juce::FileBrowserComponent::warnAboutOverwriting, 0);

    // JUCE's own dialog (the one Linux shows when no desktop dialog tool is installed),
    // built from the flags the way the file chooser builds it.
    const auto selectsFiles = (flags & juce::FileBrowserComponent::canSelectFiles) != 0;
    const auto selectsFolders = (flags & juce::FileBrowserComponent::canSelectDirectories) != 0;
    juce::WildcardFileFilter filter (selectsFiles ? "*." + PresetManager::presetExtension : juce::String(),
                                     selectsFolders ? "*" : juce::String(), {});
    // The browser lists the folder in the background, so the names are read only after
    // isStillLoading turns false.
    juce::FileBrowserComponent dialog (flags, PresetManager::presetsDirectory, &filter, nullptr);
    auto& listed = dialog.getDisplayComponent()->directoryContentsList;
    ASSERT_TRUE (zelvo::test::eventually ([&] { return ! listed.isStillLoading(); }))
        << "the dialog never finished listing the folder";

    juce::StringArray shown;
    for (int i = 0; i < listed.getNumFiles(); ++i)
        shown.add (listed.getFile (i).getFileNameWithoutExtension());
    // Both lists are sorted before comparing, so only which files the dialog shows matters, not
    // their order.
    auto expected = factoryPresetNames;
    expected.add ("Mine");
    expected.sort (true);
    shown.sort (true);
    EXPECT_EQ (shown.joinIntoString (", "), expected.joinIntoString (", "));
}

// Factory names are reserved: the factory file stays and the current preset with it.
TEST_F (PresetPanelTest, SaveUnderAFactoryNameIsRefusedAndKeepsTheFactoryFileAndTheCurrentPreset)
{
    manager().loadPreset ("Coil");
    const auto factoryMatrix = PresetManager::getPresetFile ("Matrix").loadFileAsString();
    state().state.setProperty ("savedMarker", 42, nullptr);
    auto panel = makePanel();

    // Returns false, leaves "Matrix"'s file text unchanged, adds no custom entry and reports
    // exactly one non-empty reason.
    EXPECT_FALSE (panel->onSaveFileChosen (PresetManager::presetsDirectory.getChildFile ("Matrix.preset")));
    deliverPendingMessages();

    EXPECT_EQ (PresetManager::getPresetFile ("Matrix").loadFileAsString(), factoryMatrix);
    EXPECT_EQ (panel->getCustomPresetList().getNumItems(), 0);
    EXPECT_EQ (manager().getCurrentPreset(), "Coil");
    ASSERT_EQ (saveFailures.size(), 1);
    EXPECT_TRUE (saveFailures[0].isNotEmpty());
}

TEST_F (PresetPanelTest, CancelledSaveWritesNothingAndReloadsTheCurrentPreset)
{
    auto panel = makePanel();
    const auto before = presetFiles().size();
    markState();

    // An empty File stands for a cancelled dialog. Nothing is written, but the current preset is
    // loaded again, which replaces the marked state.
    EXPECT_FALSE (panel->onSaveFileChosen (juce::File()));
    deliverPendingMessages();

    EXPECT_EQ (presetFiles().size(), before);
    EXPECT_EQ (panel->getFactoryPresetList().getText(), "Singularity");
    EXPECT_TRUE (stateWasReplaced());
    EXPECT_EQ (manager().getCurrentPreset(), "Singularity");
}

class PresetPanelUnsafeNameTest : public PresetPanelTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (PresetPanelUnsafeNameTest, RefusedNamesAreNotReportedAsSaved)
{
    // The parameter is read as UTF-8. The chosen file sits in a "sub" folder, yet only its name
    // without extension is judged, and the ASSERT confirms the manager rejects that name.
    const juce::String fileName = juce::CharPointer_UTF8 (GetParam());
    const auto chosen = PresetManager::presetsDirectory.getChildFile ("sub").getChildFile (fileName);
    const auto name = chosen.getFileNameWithoutExtension();
    ASSERT_TRUE (name.isNotEmpty());
    ASSERT_FALSE (PresetManager::isAcceptablePresetName (name)) << name;

    auto panel = makePanel();
    const auto before = presetFiles().size();

    EXPECT_FALSE (panel->onSaveFileChosen (chosen));
    deliverPendingMessages();

    EXPECT_EQ (presetFiles().size(), before);
    EXPECT_EQ (manager().getCurrentPreset(), "Singularity");
    EXPECT_EQ (panel->getCustomPresetList().getNumItems(), 0);
    EXPECT_EQ (panel->getFactoryPresetList().getText(), "Singularity");
}

// A name of only spaces, a name holding a control character, and a name holding a tab.
INSTANTIATE_TEST_SUITE_P (Names, PresetPanelUnsafeNameTest,
                          ::testing::Values ("   .preset", "bad\x01name.preset", "tab\tname.preset"));

TEST_F (PresetPanelTest, DeleteRemovesTheCurrentFactoryPresetFileButKeepsItsNameListed)
{
    // Deleting the current factory preset removes its file but keeps its name in the factory list.
    // Both selections and the current preset name are cleared, and the settings stay.
    manager().loadPreset ("Matrix");
    auto panel = makePanel();
    markState();

    panel->buttonClicked (&panel->getDeleteButton());
    deliverPendingMessages();

    EXPECT_FALSE (PresetManager::getPresetFile ("Matrix").exists());
    EXPECT_EQ (items (panel->getFactoryPresetList()), factoryPresetNames);
    EXPECT_EQ (panel->getFactoryPresetList().getSelectedId(), 0);
    EXPECT_EQ (panel->getCustomPresetList().getSelectedId(), 0);
    EXPECT_EQ (manager().getCurrentPreset(), "");
    EXPECT_FALSE (stateWasReplaced()); // the settings stay
}

TEST_F (PresetPanelTest, DeleteOfAUserPresetDropsItFromTheCustomList)
{
    addUserPreset ("Gone");
    addUserPreset ("Kept");
    // Loaded so the delete button targets "Gone"; afterwards only "Kept" remains, and nothing in
    // the custom list is selected.
    manager().loadPreset ("Gone");
    auto panel = makePanel();
    ASSERT_EQ (panel->getCustomPresetList().getText(), "Gone");

    panel->buttonClicked (&panel->getDeleteButton());
    deliverPendingMessages();

    EXPECT_EQ (items (panel->getCustomPresetList()), juce::StringArray ({ "Kept" }));
    EXPECT_EQ (panel->getCustomPresetList().getSelectedId(), 0);
}

TEST_F (PresetPanelTest, DeleteWithNoCurrentPresetDeletesNothingAndClearsTheSelection)
{
    // With no current preset, delete removes no file and leaves both lists without a selection.
    clearCurrentPreset();
    auto panel = makePanel();
    const auto before = presetFiles().size();

    panel->buttonClicked (&panel->getDeleteButton());
    deliverPendingMessages();

    EXPECT_EQ (presetFiles().size(), before);
    EXPECT_EQ (panel->getFactoryPresetList().getSelectedId(), 0);
    EXPECT_EQ (panel->getCustomPresetList().getSelectedId(), 0);
}

TEST_F (PresetPanelTest, SelectingByNameSilentlyNeverLoads)
{
    addUserPreset ("Quiet");
    auto panel = makePanel();
    markState();

    // With the second argument true, the name is only shown: no load and no fade-in. An unknown
    // name leaves the selection as it was with either argument.
    panel->selectPresetByName ("Quiet", true);
    deliverPendingMessages();

    EXPECT_EQ (panel->getCustomPresetList().getText(), "Quiet");
    EXPECT_EQ (panel->getFactoryPresetList().getSelectedId(), 0);
    EXPECT_FALSE (stateWasReplaced());
    EXPECT_FALSE (engine->fadeInRequested.load());

    panel->selectPresetByName ("No Such Preset", true);
    panel->selectPresetByName ("No Such Preset", false);
    deliverPendingMessages();
    EXPECT_EQ (panel->getCustomPresetList().getText(), "Quiet");
    EXPECT_FALSE (stateWasReplaced());
}

TEST_F (PresetPanelTest, SelectingByNameLoadsOnlyWhenTheSelectionChanges)
{
    auto panel = makePanel();
    markState();

    // With false, a load happens only when the selection actually changes, so re-selecting the
    // shown preset loads nothing.
    panel->selectPresetByName ("Singularity", false); // already shown
    deliverPendingMessages();
    EXPECT_FALSE (stateWasReplaced());

    panel->selectPresetByName ("Catalyst", false);
    deliverPendingMessages();
    EXPECT_TRUE (stateWasReplaced());
    EXPECT_EQ (manager().getCurrentPreset(), "Catalyst");
    EXPECT_EQ (title.getText(), "Catalyst");
}

TEST_F (PresetPanelTest, LayoutPutsSixControlsInOneRow)
{
    // Every control is 24 high at y 8, with 8-pixel gaps. The widths 90, 41, 90, 90, 41 and 92 add
    // up to 444, and with five gaps of 8 the row runs from x 8 to 492.
    auto panel = makePanel(); // 500 x 40: the row is 492 wide
    EXPECT_EQ (panel->getSaveButton().getBounds(), juce::Rectangle<int> (8, 8, 90, 24));
    EXPECT_EQ (panel->getPreviousPresetButton().getBounds(), juce::Rectangle<int> (106, 8, 41, 24));
    EXPECT_EQ (panel->getFactoryPresetList().getBounds(), juce::Rectangle<int> (155, 8, 90, 24));
    EXPECT_EQ (panel->getCustomPresetList().getBounds(), juce::Rectangle<int> (253, 8, 90, 24));
    EXPECT_EQ (panel->getNextPresetButton().getBounds(), juce::Rectangle<int> (351, 8, 41, 24));
    EXPECT_EQ (panel->getDeleteButton().getBounds(), juce::Rectangle<int> (400, 8, 92, 24));

    // When shrunk below its margins, the panel gives every child a width and height of zero or
    // more.
    panel->setSize (6, 6); // too small: nothing goes negative
    for (auto* child : panel->getChildren())
        EXPECT_TRUE (child->getWidth() >= 0 && child->getHeight() >= 0);
}

TEST_F (PresetPanelTest, ControlsUseThePanelsLookAndFeelAndTexts)
{
    auto panel = makePanel();
    EXPECT_EQ (panel->getSaveButton().getButtonText(), "Save");
    EXPECT_EQ (panel->getDeleteButton().getButtonText(), "Delete");
    EXPECT_EQ (panel->getPreviousPresetButton().getButtonText(), "<");
    EXPECT_EQ (panel->getNextPresetButton().getButtonText(), ">");
    auto& lf = panel->getFactoryPresetList().getLookAndFeel();
    // The lists and buttons share one Gui::CustomLookAndFeel, whose combo box and button
    // backgrounds are the opaque near-black 0xff050505.
    EXPECT_NE (dynamic_cast<Gui::CustomLookAndFeel*> (&lf), nullptr);
    EXPECT_EQ (&panel->getDeleteButton().getLookAndFeel(), &lf);
    EXPECT_EQ (lf.findColour (juce::ComboBox::backgroundColourId), juce::Colour (0xff050505));
    EXPECT_EQ (lf.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff050505));
}
} // namespace
