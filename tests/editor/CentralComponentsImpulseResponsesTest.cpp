// The cabinet controls of cabinet mode, driven through an open editor: choosing from the
// engine's two lists, stepping through both as one sequence with "<" and ">", and the
// "Custom IR" dialog's completion.
#include "tests/editor/CentralComponentsTestAccess.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/editor/EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Access = CentralComponentsTestAccess;
using zelvo::test::deliverPendingMessages;

// Picks set a list's id with an asynchronous notification; next and previous click the editor's
// step buttons.
enum class Act { pickFactory, pickCustom, next, previous };
// This says which engine list the staged cabinet must come from; none means expectShows expects
// nothing staged.
enum class Cabinet { none, factory, custom };

/** One user action and what the controls, the engine and the state show afterwards. */
struct Step
{
    Act act;
    int pickedId;       // the item id chosen by a pick
    // When true, the step is checked before pending messages are delivered as well as after, so
    // its effect must not wait for the list's notification.
    bool appliedAtOnce; // also checked before any list notification is delivered
    int factoryId, customId;
    // stagedIndex is zero-based into the chosen engine list, so factory id 5 is index 4.
    Cabinet staged;
    int stagedIndex;
    bool enabled;        // irEnabled
    bool factoryTouched; // lastTouchedIRBox and "lastTouchedDropdown"
    int customIRFile = -1;  // index into files whose path "customIR" holds; -1: not checked
    bool clearsTitle = true; // false when the step changes no selection, so no handler runs
};

class CentralComponentsImpulseResponsesTest : public ::testing::Test
{
protected:
    // One engine per test: a custom folder, once loaded, cannot be unloaded.
    void SetUp() override
    {
        // Opening the editor may stage a cabinet, so messages are flushed and the staged one taken
        // before any step is checked.
        engine = std::make_unique<EqAudioProcessor>();
        window = std::make_unique<zelvo::test::OpenEditor> (*engine);
        ASSERT_NE (window->editor, nullptr);
        deliverPendingMessages();
        takeStaged();

        // A fresh Uuid in the name gives each test its own folder.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cabinets-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override
    {
        // The editor goes first, and its pending messages are delivered while the engine still
        // exists.
        window.reset();
        deliverPendingMessages();
        engine.reset();
        folder.deleteRecursively();
    }

    /** A mono 48 kHz WAV file holding a short decaying impulse; its first sample tells
        the files apart. */
    juce::File addImpulse (const juce::String& path, float peak)
    {
        const auto file = folder.getChildFile (path);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        // Each sample is peak · 0.9^k, so the first sample equals peak and identifies the file
        // once it is staged.
        juce::AudioBuffer<float> impulse (1, 256);
        for (int k = 0; k < impulse.getNumSamples(); ++k)
            impulse.setSample (0, k, peak * std::pow (0.9f, (float) k));

        // If createWriterFor fails, the stream stays owned here and is freed on return.
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 1, 24, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
        {
            stream.release(); // the writer owns it now
            writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
        }
        return file;
    }

    juce::File addTextFile (const juce::String& path)
    {
        const auto file = folder.getChildFile (path);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (file.replaceWithText ("not a cabinet"));
        return file;
    }

    /** Two custom files listed as "One" and "Two" after the dialog picked the first. */
    void loadTwoCustomFiles()
    {
        files = { addImpulse ("two/One.wav", 0.8f), addImpulse ("two/Two.wav", 0.4f) };
        central().onImpulseResponseFileChosen (files[0].getFullPathName());
        // The dialog listed the folder as One, Two and Off.
        ASSERT_EQ (customList().getNumItems(), 3);
        deliverPendingMessages();
        // This drops the cabinet staged by the dialog's pick, so the first step checks its own
        // staging.
        takeStaged();
    }

    CentralComponents& central() { return centralComponentsOf (*window->editor); }
    juce::ComboBox& factoryList() { return Access::factoryIRList (central()); }
    juce::ComboBox& customList() { return Access::customIRList (central()); }
    juce::Label& title() { return Access::titleLabel (central()); }
    juce::Label& value() { return Access::valueLabel (central()); }

    juce::var property (const juce::Identifier& key) const { return engine->valueTreeState.state.getProperty (key); }
    float irSelection() const { return zelvo::test::plainValue (engine->valueTreeState, "ir selection"); }
    // Taking consumes the staged cabinet: a second call with nothing newly staged returns nullptr.
    const dsp::ImpulseResponse* takeStaged() { return EqAudioProcessorTestAccess::takeStagedIR (*engine); }
    juce::String stateText() const { return engine->valueTreeState.copyState().toXmlString(); }

    // Returns the engine's own IR object, so a staged pointer can be checked by identity.
    const dsp::ImpulseResponse* cabinet (Cabinet side, int index) const
    {
        if (side == Cabinet::factory)
            return engine->getFactoryIR (index).get();
        if (side == Cabinet::custom)
            return engine->getCustomIR (index).get();
        return nullptr;
    }

    // This also checks that item ids run 1, 2, 3 … in order, which lets tables use ids as
    // positions.
    static juce::StringArray itemTexts (juce::ComboBox& list)
    {
        juce::StringArray texts;
        for (int i = 0; i < list.getNumItems(); ++i)
        {
            EXPECT_EQ (list.getItemId (i), i + 1);
            texts.add (list.getItemText (i));
        }
        return texts;
    }

    void choose (juce::ComboBox& list, int id)
    {
        list.setSelectedId (id, juce::sendNotificationAsync);
        deliverPendingMessages();
    }

    // Pending messages are not delivered here; run decides when to check.
    void perform (const Step& step)
    {
        switch (step.act)
        {
            case Act::pickFactory: factoryList().setSelectedId (step.pickedId, juce::sendNotificationAsync); break;
            case Act::pickCustom: customList().setSelectedId (step.pickedId, juce::sendNotificationAsync); break;
            case Act::next: Access::click (Access::nextIRButton (central())); break;
            case Act::previous: Access::click (Access::previousIRButton (central())); break;
        }
    }

    void expectShows (const Step& step)
    {
        EXPECT_EQ (factoryList().getSelectedId(), step.factoryId);
        EXPECT_EQ (customList().getSelectedId(), step.customId);
        // Because takeStaged consumes, a step checked twice must expect none the second time.
        // Every appliedAtOnce step stages none.
        EXPECT_EQ (takeStaged(), cabinet (step.staged, step.stagedIndex));
        EXPECT_EQ (engine->irEnabled.load(), step.enabled);
        EXPECT_EQ (engine->lastTouchedIRBox, step.factoryTouched ? &engine->factoryIRBox : &engine->customIRBox);
        EXPECT_EQ ((bool) property ("lastTouchedDropdown"), step.factoryTouched);
        if (step.factoryTouched)
        {
            // The ir selection parameter holds the factory id minus one; id 5 gives 4.0.
            EXPECT_EQ (irSelection(), (float) (step.factoryId - 1));
        }
        else
        {
            // On the custom side, customIrOff is the inverse of whether a cabinet sounds.
            EXPECT_EQ ((bool) property ("customIrOff"), ! step.enabled);
        }
        if (step.customIRFile >= 0)
        {
            EXPECT_EQ (property ("customIR").toString(), files[(size_t) step.customIRFile].getFullPathName());
        }
        // Every selection handler clears the title, so it is compared with the "title" set before
        // the step.
        EXPECT_EQ (title().getText(), step.clearsTitle ? "" : "title");
        EXPECT_EQ (value().getText(), "value"); // the value line is not the lists' to clear
    }

    void run (const std::vector<Step>& steps)
    {
        for (size_t n = 0; n < steps.size(); ++n)
        {
            SCOPED_TRACE ("step " + std::to_string (n));
            // Both labels are filled before each step, so a clear or a kept text shows.
            title().setText ("title", juce::dontSendNotification);
            value().setText ("value", juce::dontSendNotification);
            perform (steps[n]);
            if (steps[n].appliedAtOnce)
            {
                SCOPED_TRACE ("before the lists' notifications");
                expectShows (steps[n]);
            }
            deliverPendingMessages();
            expectShows (steps[n]);
        }
    }

    std::unique_ptr<EqAudioProcessor> engine;
    std::unique_ptr<zelvo::test::OpenEditor> window;
    juce::File folder;
    std::vector<juce::File> files;
};

// Short names keep the step tables readable.
constexpr auto F = Cabinet::factory, C = Cabinet::custom, none = Cabinet::none;

TEST_F (CentralComponentsImpulseResponsesTest, ChoosingFromAListAppliesItAndPutsTheOtherListOnOff)
{
    // No custom folder yet: the custom list has nothing to show.
    run ({
        { Act::pickFactory, 5, false, 5, 0, F, 4, true, true },
        { Act::pickFactory, 19, false, 19, 0, none, 0, false, true },
    });
    EXPECT_EQ (customList().getText(), "");

    ASSERT_NO_FATAL_FAILURE (loadTwoCustomFiles());
    // Picking in one list moves the other to its Off item (factory 19, custom 3) and stages the
    // pick. Picking an Off disables the cabinet and stages nothing.
    run ({
        { Act::pickFactory, 5, false, 5, 3, F, 4, true, true, 0 },
        { Act::pickCustom, 2, false, 19, 2, C, 1, true, false, 1 },
        // Off keeps the file chosen last.
        { Act::pickCustom, 3, false, 19, 3, none, 0, false, false, 1 },
        { Act::pickFactory, 5, false, 5, 3, F, 4, true, true, 1 },
        { Act::pickFactory, 19, false, 19, 3, none, 0, false, true, 1 },
        { Act::pickCustom, 1, false, 19, 1, C, 0, true, false, 0 },
    });
    EXPECT_EQ (factoryList().getText(), "Off");
    EXPECT_EQ (customList().getText(), "One");
}

TEST_F (CentralComponentsImpulseResponsesTest, StepButtonsWalkBothListsAsOneSequence)
{
    ASSERT_NO_FATAL_FAILURE (loadTwoCustomFiles());
    // Next walks factory 17, 18 and the factory Off, then custom One, Two and custom Off, then
    // wraps to factory 1; previous walks back the same way.
    run ({
        { Act::pickFactory, 17, false, 17, 3, F, 16, true, true },
        { Act::next, 0, false, 18, 3, F, 17, true, true },
        { Act::next, 0, false, 19, 3, none, 0, false, true },
        { Act::next, 0, false, 19, 1, C, 0, true, false, 0 },
        { Act::next, 0, false, 19, 2, C, 1, true, false, 1 },
        { Act::next, 0, false, 19, 3, none, 0, false, false, 1 },
        { Act::next, 0, false, 1, 3, F, 0, true, true },
        // Back from "Zelvo 1" lands on the custom "Off" the list already shows.
        { Act::previous, 0, true, 19, 3, none, 0, false, false, 1 },
        { Act::previous, 0, false, 19, 2, C, 1, true, false, 1 },
        { Act::previous, 0, false, 19, 1, C, 0, true, false, 0 },
        { Act::previous, 0, true, 19, 3, none, 0, false, true },
        { Act::previous, 0, false, 18, 3, F, 17, true, true },
    });
}

TEST_F (CentralComponentsImpulseResponsesTest, StepButtonsWithAnEmptyCustomList)
{
    // With no custom items, the custom side is a single position with nothing to select. Stepping
    // onto it disables the cabinet and touches the custom box, and next from it wraps to factory
    // 1.
    run ({
        { Act::pickFactory, 19, false, 19, 0, none, 0, false, true },
        { Act::next, 0, false, 19, 0, none, 0, false, false },
        { Act::next, 0, false, 1, 0, F, 0, true, true },
        { Act::previous, 0, true, 19, 0, none, 0, false, false },
        { Act::previous, 0, false, 19, 0, none, 0, false, false },
        // Nothing left to select on the custom side: the selection stays, no handler runs.
        { Act::previous, 0, false, 19, 0, none, 0, false, false, -1, false },
        { Act::next, 0, false, 1, 0, F, 0, true, true },
    });
    EXPECT_EQ (customList().getNumItems(), 0);
    EXPECT_EQ (customList().getText(), "");
}

TEST_F (CentralComponentsImpulseResponsesTest, PickedFileListsItsFolderAndStagesIt)
{
    // The folder holds an upper-case extension and a text file. The list shows only the WAV files,
    // without extensions, followed by Off.
    addImpulse ("cabs/alpha.wav", 0.9f);
    const auto chosen = addImpulse ("cabs/Cab.Close.wav", 0.5f);
    addImpulse ("cabs/zeta.WAV", 0.3f);
    addTextFile ("cabs/notes.txt");
    // Starting on factory 5 makes the pick have to move the factory list to its Off.
    choose (factoryList(), 5);
    takeStaged();
    title().setText ("title", juce::dontSendNotification);
    value().setText ("value", juce::dontSendNotification);

    central().onImpulseResponseFileChosen (chosen.getFullPathName());

    const auto expectPicked = [&]
    {
        EXPECT_EQ (itemTexts (customList()), juce::StringArray ({ "alpha", "Cab.Close", "zeta", "Off" }));
        EXPECT_EQ (customList().getSelectedId(), 2);
        EXPECT_EQ (customList().getText(), "Cab.Close");
        EXPECT_EQ (factoryList().getSelectedId(), 19);
        EXPECT_EQ (property ("customIR").toString(), chosen.getFullPathName());
        EXPECT_FALSE ((bool) property ("lastTouchedDropdown"));
        EXPECT_EQ (engine->lastTouchedIRBox, &engine->customIRBox);
        EXPECT_EQ (title().getText(), "");
        EXPECT_EQ (value().getText(), "");
        // A custom pick leaves the factory parameter at the 4 set by choosing factory 5.
        EXPECT_EQ (irSelection(), 4.0f);
        // The picked cabinet sounds and is what a restore brings back.
        EXPECT_TRUE (engine->irEnabled.load());
        EXPECT_FALSE ((bool) property ("customIrOff"));
        // The property must be present and false, not merely missing.
        EXPECT_TRUE (engine->valueTreeState.state.hasProperty ("customIrOff"));
    };
    expectPicked();
    const auto* staged = takeStaged();
    ASSERT_EQ (staged, cabinet (C, 1));
    ASSERT_FALSE (staged->getRawAudio().empty());
    // The first sample 0.5 marks Cab.Close; the tolerance allows for 24-bit storage.
    EXPECT_NEAR (staged->getRawAudio()[0], 0.5f, 1.0e-4f);

    deliverPendingMessages();
    expectPicked();
    // After delivery nothing new is staged, so the pick's list notification does not stage a
    // second time.
    EXPECT_EQ (takeStaged(), nullptr);
}

TEST_F (CentralComponentsImpulseResponsesTest, PickedFileSoundsEvenAfterBothListsWereOff)
{
    loadTwoCustomFiles();
    choose (customList(), 3); // the custom "Off": stage off, remembered as off
    ASSERT_FALSE (engine->irEnabled.load());
    ASSERT_TRUE ((bool) property ("customIrOff"));

    // A new file pick turns the cabinet back on even though the custom Off was chosen last.
    central().onImpulseResponseFileChosen (files[1].getFullPathName());
    EXPECT_EQ (customList().getSelectedId(), 2);
    EXPECT_EQ (takeStaged(), cabinet (Cabinet::custom, 1));
    EXPECT_TRUE (engine->irEnabled.load());
    EXPECT_FALSE ((bool) property ("customIrOff"));
}

TEST_F (CentralComponentsImpulseResponsesTest, FileThatIsNoListedWavStagesNothing)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> wavs;
        const char* chosen;
        juce::StringArray customItems;
        int customId;
    };
    const std::vector<Case> cases {
        { "text file beside WAV files", { "mixed/alpha.wav", "mixed/beta.wav" }, "mixed/notes.txt",
          { "alpha", "beta", "Off" }, 0 },
        // The list keeps the earlier folder, on the "Off" that choosing "Zelvo 5" put it.
        { "text file in a folder without WAV files", {}, "bare/notes.txt", { "earlier", "Off" }, 2 },
    };
    // Each case first loads this file, so every case starts from the same folder.
    const auto earlier = addImpulse ("earlier/earlier.wav", 0.7f);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        for (const auto* wav : c.wavs)
            addImpulse (wav, 0.6f);
        const auto chosen = addTextFile (c.chosen);
        central().onImpulseResponseFileChosen (earlier.getFullPathName());
        // Then factory 5 moves the custom list to its Off, and the staging from both picks is
        // dropped.
        choose (factoryList(), 5);
        takeStaged();

        central().onImpulseResponseFileChosen (chosen.getFullPathName());
        deliverPendingMessages();

        EXPECT_EQ (takeStaged(), nullptr);
        EXPECT_EQ (itemTexts (customList()), c.customItems);
        EXPECT_EQ (customList().getSelectedId(), c.customId);
        EXPECT_EQ (factoryList().getSelectedId(), 19);
        // The chosen path is still recorded, although nothing is staged.
        EXPECT_EQ (property ("customIR").toString(), chosen.getFullPathName());
        EXPECT_FALSE ((bool) property ("lastTouchedDropdown"));
        EXPECT_EQ (engine->lastTouchedIRBox, &engine->customIRBox);
    }
}

TEST_F (CentralComponentsImpulseResponsesTest, CancelledDialogChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE (loadTwoCustomFiles());
    choose (factoryList(), 5);
    takeStaged();
    title().setText ("title", juce::dontSendNotification);
    value().setText ("value", juce::dontSendNotification);
    const auto stateBefore = stateText();

    // An empty path is the cancelled dialog.
    central().onImpulseResponseFileChosen ({});
    deliverPendingMessages();

    EXPECT_EQ (takeStaged(), nullptr);
    // The whole state tree must be unchanged, not only the properties checked below.
    EXPECT_EQ (stateText(), stateBefore);
    EXPECT_EQ (itemTexts (customList()), juce::StringArray ({ "One", "Two", "Off" }));
    EXPECT_EQ (customList().getSelectedId(), 3);
    EXPECT_EQ (factoryList().getSelectedId(), 5);
    EXPECT_TRUE (engine->irEnabled.load());
    EXPECT_EQ (engine->lastTouchedIRBox, &engine->factoryIRBox);
    EXPECT_EQ (title().getText(), "title");
    EXPECT_EQ (value().getText(), "value");
}

TEST_F (CentralComponentsImpulseResponsesTest, ListChangesAfterTheEditorClosedReachNoHandler)
{
    ASSERT_NO_FATAL_FAILURE (loadTwoCustomFiles());
    choose (factoryList(), 5);
    takeStaged();
    // The lists checked below are the engine's own boxes, which outlive the closed editor.
    window->close();
    deliverPendingMessages();
    const auto stateBefore = stateText();

    struct Case
    {
        juce::ComboBox& list;
        int id;
    };
    // Ids include the factory Off (19) and the custom Off (3), which would disable the cabinet if
    // a handler ran.
    const Case cases[] { { engine->factoryIRBox, 7 }, { engine->customIRBox, 2 },
                         { engine->factoryIRBox, 19 }, { engine->customIRBox, 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        c.list.setSelectedId (c.id, juce::sendNotificationAsync);
        deliverPendingMessages();

        EXPECT_EQ (c.list.getSelectedId(), c.id);
        EXPECT_EQ (takeStaged(), nullptr);
        EXPECT_TRUE (engine->irEnabled.load());
        EXPECT_EQ (engine->lastTouchedIRBox, &engine->factoryIRBox);
        EXPECT_EQ (stateText(), stateBefore);
    }
}
} // namespace
