// The central control area: what the mode buttons make the big knob drive, what each
// mode shows, the gain knobs' wider grab area, the layout at both scales and the five
// quick-preset slots.
#include "tests/editor/CentralComponentsTestAccess.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/editor/HeadlessWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace
{
using Access = CentralComponentsTestAccess;
using zelvo::test::deliverPendingMessages;
using zelvo::test::OpenEditor;

/** Counts the state tree's notifications of one property. */
struct PropertyCounter : juce::ValueTree::Listener
{
    // Holds its own handle to the tree and starts listening at once, so only notifications raised
    // while the counter exists are counted.
    PropertyCounter (juce::ValueTree treeToWatch, juce::Identifier propertyToCount)
        : tree (treeToWatch), property (propertyToCount)
    {
        tree.addListener (this);
    }
    // Unregisters before the counter goes away, so the tree never calls back into a destroyed
    // listener.
    ~PropertyCounter() override { tree.removeListener (this); }

    // Only property changes are of interest. Any other property on the tree is ignored, and repeat
    // writes only count if the tree actually reports them.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& changed) override
    {
        if (changed == property)
            ++count;
    }

    juce::ValueTree tree;
    juce::Identifier property;
    int count = 0;
};

/** Records the parameters whose change gestures begin (a knob being grabbed). */
struct GestureRecorder : juce::AudioProcessorListener
{
    // The two overrides below do nothing but are needed to make the listener concrete; only
    // gesture starts are recorded.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Looks the parameter up by index and records its ID. A parameter that is not an
    // AudioProcessorParameterWithID fails the cast and is skipped.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* processor, int index) override
    {
        if (auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor->getParameters()[index]))
            started.add (parameter->getParameterID());
    }
    // IDs are added in the order the gestures begin; a knob grabbed twice appears twice.
    juce::StringArray started;
};

/** Counts a parameter's change gestures as the host sees them, and whether they came in
    begin-end pairs (never an end without a begin, never two begins in a row). */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Listens to one parameter only; that parameter must outlive the counter, which removes itself
    // in its destructor.
    explicit GestureCounter (juce::AudioProcessorParameter& watched) : parameter (watched) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override
    {
        // A begin is valid only when every earlier begin has ended (begun == ended), and an end is
        // valid only when exactly one begin is open. For example, begin, begin gives begun 1 and
        // ended 0 at the second begin, so the pair check fails. An end first gives 0 != 1, so it
        // fails too.
        if (starting ? begun != ended : begun != ended + 1)
            paired = false;
        // The conditional picks which counter to increment, so begins and ends are both counted
        // even after pairing has failed.
        ++(starting ? begun : ended);
    }

    juce::AudioProcessorParameter& parameter;
    int begun = 0, ended = 0;
    // Once cleared, it stays false for the counter's lifetime; a later well-formed pair does not
    // restore it.
    bool paired = true;
};

// Each test gets a fresh processor. A window exists only after open(), and a desktop window only
// after putOnDesktop().
class CentralComponentsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Flushes messages still queued from earlier work before a new processor is built.
        deliverPendingMessages();
        engine = std::make_unique<EqAudioProcessor>();
    }

    void TearDown() override
    {
        // Teardown order matters. The desktop window wrapping the editor goes first, then the
        // editor window. Queued messages are then delivered while the processor still exists, and
        // the processor is destroyed last.
        desktopWindow.reset();
        window.reset();
        deliverPendingMessages();
        engine.reset();
    }

    CentralComponents& open()
    {
        // Replaces any earlier window. The returned reference points into this window's editor and
        // is only valid until the window is reset or reopened.
        window = std::make_unique<OpenEditor> (*engine);
        return centralComponentsOf (*window->editor);
    }

    /** The open window at scale 1.0 on a desktop without a display, for pointer events
        in the 980 base's pixels. */
    zelvo::test::HeadlessWindow& putOnDesktop()
    {
        // Needs open() first. Fixing the scale at 1.0 before wrapping makes pointer coordinates
        // match the bounds checked in the tests.
        window->editor->applyScale (1.0);
        desktopWindow = std::make_unique<zelvo::test::HeadlessWindow> (*window->editor);
        return *desktopWindow;
    }

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *state().getParameter (id); }

    void setPlain (const juce::String& id, float value)
    {
        // Takes a plain value, converts it into the parameter's 0..1 range and sets it through the
        // host-notifying path, as a user change would.
        parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (value));
    }

    juce::AudioProcessorValueTreeState& state() { return engine->valueTreeState; }
    // Reads the plain value, so a boolean parameter counts as on above 0.5.
    bool isOn (const juce::String& id) { return zelvo::test::plainValue (state(), id) > 0.5f; }
    // Writes through the state's Value for the parameter rather than through the parameter object.
    void setBool (const juce::String& id, bool value) { state().getParameterAsValue (id).setValue (value); }

    /** Exactly the selected mode button is on, and its state parameter with it. */
    void expectOnlyModeSelected (CentralComponents& area, int selected)
    {
        // The array is indexed by mode number: gain 0, gate 1, eq 2, cabinet 3, reverb 4. The
        // cabinet mode has no state parameter, so its entry is null and only its button is
        // checked.
        const char* stateKeys[] = { "gain state", "gate state", "eq state", nullptr, "reverb state" };
        auto& buttons = Access::modeButtons (area);
        // A failure here returns from this helper only; the calling test carries on.
        ASSERT_EQ (buttons.size(), 5);
        for (int i = 0; i < 5; ++i)
        {
            // The button's isOn is compared as an int, 1 for the selected button and 0 for every
            // other.
            EXPECT_EQ (buttons[i]->isOn, i == selected ? 1 : 0) << "mode button " << i;
            if (stateKeys[i] != nullptr)
            {
                EXPECT_EQ (isOn (stateKeys[i]), i == selected) << stateKeys[i];
            }
        }
    }

    // Slot i on screen has state parameter "p<i+1> state"; both the button and the parameter must
    // agree with the selection.
    void expectOnlySlotSelected (CentralComponents& area, int selected)
    {
        for (int i = 0; i < area.presetButtons.size(); ++i)
        {
            EXPECT_EQ (area.presetButtons[i]->isOn, i == selected ? 1 : 0) << "slot " << i + 1;
            EXPECT_EQ (isOn ("p" + juce::String (i + 1) + " state"), i == selected) << "slot " << i + 1;
        }
    }

    // Requires all five cabinet controls to be shown. The companion below is true if any of them
    // is shown, so together they tell fully shown from fully hidden.
    bool cabinetControlsVisible (CentralComponents& area)
    {
        return Access::nextIRButton (area).isVisible() && Access::previousIRButton (area).isVisible()
            && Access::customIRButton (area).isVisible() && Access::factoryIRList (area).isVisible()
            && Access::customIRList (area).isVisible();
    }

    bool anyCabinetControlVisible (CentralComponents& area)
    {
        return Access::nextIRButton (area).isVisible() || Access::previousIRButton (area).isVisible()
            || Access::customIRButton (area).isVisible() || Access::factoryIRList (area).isVisible()
            || Access::customIRList (area).isVisible();
    }

    // The name of the preset the preset manager currently reports as loaded.
    juce::String currentPreset() { return engine->presetManager->getCurrentPreset(); }

    std::unique_ptr<EqAudioProcessor> engine;
    std::unique_ptr<OpenEditor> window;
    std::unique_ptr<zelvo::test::HeadlessWindow> desktopWindow;
};
} // namespace

// A fresh window: gain mode, slot 1, the knob bound to "amp gain" and showing its value, and
// neither the cabinet controls nor the preset strip visible.
TEST_F (CentralComponentsTest, NewWindowStartsInGainModeOnSlotOneWithNothingExtraShown)
{
    auto& area = open();

    expectOnlyModeSelected (area, 0);
    expectOnlySlotSelected (area, 0);
    auto& knob = Access::mainKnob (area);
    EXPECT_EQ (knob.parameterId, "amp gain");
    EXPECT_EQ (engine->mainKnobParameterID, "amp gain");
    EXPECT_TRUE (knob.isVisible());
    EXPECT_FLOAT_EQ ((float) knob.getValue(), zelvo::test::plainValue (state(), "amp gain"));
    EXPECT_FALSE (anyCabinetControlVisible (area));
    EXPECT_FALSE (Access::presetPanel (area).isVisible());

    // The slot's preset is shown, not loaded; the value line is empty.
    EXPECT_EQ (Access::presetPanel (area).activeSlot, 1);
    // The title shows slot 1's stored name even though that preset was not loaded.
    EXPECT_EQ (Access::titleLabel (area).getText(), engine->presetSlotNames[0]);
    EXPECT_EQ (Access::valueLabel (area).getText(), "");
    EXPECT_EQ (Access::presetPanel (area).getFactoryPresetList().getText(), engine->presetSlotNames[0]);
}

// Each step clicks a mode button and checks what the big knob is bound to, the stored mode, and
// how often the mode property was written.
TEST_F (CentralComponentsTest, ModeClicksChooseWhatTheBigKnobDrives)
{
    // Sets the alternate flags before opening. Per the table, the first click on a mode leaves its
    // flag on and each repeat click flips it.
    setBool ("is eq 1", true);
    setBool ("is fx 1", true);
    setBool ("is gain 2", true);
    auto& area = open();
    // Created after open(), so only writes caused by the clicks below are counted.
    PropertyCounter modeWrites (state().state, "lastBottomButton");

    struct Step
    {
        CustomButton& (*button) (CentralComponents&);
        const char* knobDrives;
        int mode;
        // Cumulative count: each switch to a different mode adds one, a repeat click adds none,
        // giving 1, 1, 1, 2, 2, 3, 3, 4, 4.
        int notificationsSoFar;
        // Null for the gate mode, which has no alternate to check.
        const char* alternate;
        bool alternateOn;
    };
    const Step steps[] = {
        { Access::eqButton, "eq1", 2, 1, "is eq 1", true },          // first click
        { Access::eqButton, "eq2", 2, 1, "is eq 1", false },         // second click swaps, mode unchanged
        { Access::eqButton, "eq1", 2, 1, "is eq 1", true },
        { Access::gateButton, "noise gate", 1, 2, nullptr, false },
        { Access::gateButton, "noise gate", 1, 2, nullptr, false },  // nothing to swap
        { Access::reverbButton, "reverb", 4, 3, "is fx 1", true },
        { Access::reverbButton, "delay mix", 4, 3, "is fx 1", false },
        { Access::gainButton, "amp gain", 0, 4, "is gain 2", true },
        { Access::gainButton, "amp gain", 0, 4, "is gain 2", false }, // caption changes only
    };

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        const auto& step = steps[i];
        SCOPED_TRACE ("step " + std::to_string (i));
        // The button function is called on the area to get this step's button, which is then
        // clicked.
        Access::click (step.button (area));

        EXPECT_EQ (Access::mainKnob (area).parameterId, step.knobDrives);
        EXPECT_EQ (engine->mainKnobParameterID, step.knobDrives);
        EXPECT_TRUE (Access::mainKnob (area).isVisible());
        EXPECT_EQ (engine->lastBottomButton, step.mode);
        // The mode is kept both in the processor field and as a property on the state tree; both
        // must agree.
        EXPECT_EQ ((int) state().state.getProperty ("lastBottomButton"), step.mode);
        EXPECT_EQ (modeWrites.count, step.notificationsSoFar);
        if (step.alternate != nullptr)
        {
            EXPECT_EQ (isOn (step.alternate), step.alternateOn);
        }
        expectOnlyModeSelected (area, step.mode);
        EXPECT_FALSE (anyCabinetControlVisible (area));
    }

    // The knob's caption follows the gain alternate.
    EXPECT_EQ (Access::titleLabel (area).getText(), "GAIN 1\n");
}

TEST_F (CentralComponentsTest, CabinetModeSwapsTheKnobForTheCabinetControlsAndBack)
{
    auto& area = open();
    Access::click (Access::eqButton (area));
    // Puts text on the value line so the next click can show that cabinet mode clears it.
    Access::valueLabel (area).setText ("1.0 dB", juce::dontSendNotification);

    // Cabinet mode hides the big knob and the title line and shows all the cabinet controls.
    Access::click (Access::irButton (area));
    EXPECT_FALSE (Access::mainKnob (area).isVisible());
    EXPECT_TRUE (cabinetControlsVisible (area));
    EXPECT_EQ (Access::valueLabel (area).getText(), "");
    EXPECT_FALSE (Access::titleLabel (area).isVisible()); // the preset strip is hidden
    EXPECT_EQ (engine->lastBottomButton, 3);
    expectOnlyModeSelected (area, 3);
    // The knob keeps its last binding while hidden.
    EXPECT_EQ (Access::mainKnob (area).parameterId, "eq1");

    // Leaving cabinet mode shows the knob again, bound to the new mode's parameter, and hides
    // every cabinet control.
    Access::click (Access::gainButton (area));
    EXPECT_TRUE (Access::mainKnob (area).isVisible());
    EXPECT_EQ (Access::mainKnob (area).parameterId, "amp gain");
    EXPECT_FALSE (anyCabinetControlVisible (area));
    EXPECT_TRUE (Access::titleLabel (area).isVisible());
}

TEST_F (CentralComponentsTest, StoredModeIsReappliedWhenTheWindowOpens)
{
    struct Case
    {
        int stored;
        int selected;
        const char* knobDrives;
    };
    // Stored mode 2 is restored as is. The out-of-range values 7 and -1 open in gain mode, but the
    // stored number is left unchanged.
    for (const auto& c : { Case { 2, 2, "eq1" }, Case { 7, 0, "amp gain" }, Case { -1, 0, "amp gain" } })
    {
        SCOPED_TRACE (c.stored);
        engine->lastBottomButton = c.stored;
        auto& area = open();
        expectOnlyModeSelected (area, c.selected);
        EXPECT_EQ (Access::mainKnob (area).parameterId, c.knobDrives);
        EXPECT_EQ (engine->lastBottomButton, c.stored); // read, not corrected
        // Closes the window so the next round opens a new editor; `area` dangles from here on.
        window.reset();
    }
}

TEST_F (CentralComponentsTest, PressesNearAGainKnobGrabIt)
{
    auto& area = open();
    // At scale 1.0 the input knob has the bounds asserted below.
    window->editor->applyScale (1.0);
    GestureRecorder gestures;
    // The recorder must be removed again before it goes out of scope at the end of the test.
    engine->addListener (&gestures);

    const auto knob = Access::inputGainKnob (area).getBounds();
    ASSERT_EQ (knob, juce::Rectangle<int> (132, 104, 55, 55));
    const auto middleY = (float) knob.getCentreY();

    // 15 px left of the knob is outside its widened grab area, so no gesture starts.
    area.mouseDown (zelvo::test::pressAt (area, { (float) knob.getX() - 15.0f, middleY }));
    EXPECT_TRUE (gestures.started.isEmpty());

    // 5 px left is inside it and starts the input gain gesture. The extra area therefore reaches
    // more than 5 but less than 15 px out.
    area.mouseDown (zelvo::test::pressAt (area, { (float) knob.getX() - 5.0f, middleY }));
    EXPECT_EQ (gestures.started, juce::StringArray ("input gain"));

    const auto outputKnob = Access::outputGainKnob (area).getBounds();
    // A point 9 px right of and 9 px above the output knob's top-right corner still grabs that
    // knob; the second ID is appended after the first.
    area.mouseDown (zelvo::test::pressAt (area, { (float) outputKnob.getRight() + 9.0f, (float) outputKnob.getY() - 9.0f }));
    EXPECT_EQ (gestures.started, juce::StringArray ({ "input gain", "output gain" }));

    // Unregisters before the stack-held recorder is destroyed.
    engine->removeListener (&gestures);
}

TEST_F (CentralComponentsTest, APressBesideAGainKnobDragsItAndEndsTheGestureLikeAPressOnIt)
{
    auto& area = open();
    auto& desktop = putOnDesktop();
    auto& knob = Access::inputGainKnob (area);
    const auto bounds = knob.getBounds().toFloat();
    ASSERT_EQ (knob.getBounds(), juce::Rectangle<int> (132, 104, 55, 55));
    // The same drag end for both presses: up and to the left of the knob, where the
    // input read-out and the window edge leave free surface.
    const auto dragEnd = bounds.getCentre() + juce::Point<float> (-40.0f, -60.0f);

    struct Case
    {
        const char* where;
        juce::Point<float> press;
    };
    // Three press points: 6 px inside the knob, 6 px to its left, and 6 px under it on its
    // read-out. All are dragged to the same end point.
    const Case cases[] = {
        { "on the knob", { bounds.getX() + 6.0f, bounds.getCentreY() } },
        { "6 px left of the knob", { bounds.getX() - 6.0f, bounds.getCentreY() } },
        { "6 px below the knob, on its read-out", { bounds.getCentreX() - 10.0f, bounds.getBottom() + 6.0f } },
    };

    std::optional<double> valueAfterDragOnTheKnob;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        // Each case starts from the same value, set synchronously so listeners are updated before
        // the press.
        knob.setValue (-5.9, juce::sendNotificationSync);
        // A new counter per case, so the counts below cover only this press, drag and release.
        GestureCounter gestures (parameter ("input gain"));

        desktop.press (c.press);
        const auto valueAfterPress = knob.getValue();
        // Six equal steps from the press to the drag end. For example, step 3 is at fraction 3/6,
        // halfway along.
        for (int step = 1; step <= 6; ++step)
            desktop.dragTo (c.press + (dragEnd - c.press) * ((float) step / 6.0f));
        EXPECT_EQ (gestures.begun, 1);
        EXPECT_EQ (gestures.ended, 0) << "the knob is still held";
        desktop.release (dragEnd);

        EXPECT_EQ (gestures.begun, 1);
        EXPECT_EQ (gestures.ended, 1);
        EXPECT_TRUE (gestures.paired);
        EXPECT_NE (knob.getValue(), valueAfterPress) << "the drag moves the knob";
        EXPECT_NEAR (zelvo::test::plainValue (state(), "input gain"), knob.getValue(), 1e-4) << "the host sees the value";
        // The first case records the value after the drag. The later cases must match it exactly,
        // so a press beside the knob drags it like a press on it.
        if (! valueAfterDragOnTheKnob.has_value())
            valueAfterDragOnTheKnob = knob.getValue();
        else
            EXPECT_DOUBLE_EQ (knob.getValue(), *valueAfterDragOnTheKnob);

        // Once released, the pointer moving over the surface changes nothing.
        const auto released = knob.getValue();
        // A release with no new press must neither move the knob nor start another gesture.
        desktop.release (c.press);
        EXPECT_EQ (knob.getValue(), released);
        EXPECT_EQ (gestures.begun, 1);
    }
}

TEST_F (CentralComponentsTest, ADragStartingOnTheDisplayLinesTurnsTheBigKnob)
{
    auto& area = open();
    auto& desktop = putOnDesktop();
    auto& knob = Access::mainKnob (area);
    // Every press point below lies inside the knob's bounds, including the title and value lines
    // that sit over it.
    const auto knobCentre = knob.getBounds().toFloat().getCentre();
    const auto dragEnd = knobCentre + juce::Point<float> (-120.0f, -60.0f);

    struct Case
    {
        const char* where;
        juce::Point<float> press;
    };
    const Case cases[] = {
        { "on the knob's ring", knobCentre + juce::Point<float> (0.0f, -200.0f) },
        { "on the title line", Access::titleLabel (area).getBounds().toFloat().getCentre() },
        // Left of the middle: straight below the knob's centre lies the gap between the
        // ends of its sweep, where a press picks an end.
        { "on the value line", Access::valueLabel (area).getBounds().toFloat().getCentre() - juce::Point<float> (60.0f, 0.0f) },
    };

    std::optional<float> valueAfterDragOnTheRing;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        ASSERT_TRUE (knob.getBounds().toFloat().contains (c.press));
        // Starts every case at plain value 8 so that ending below 7 shows the knob turned towards
        // the drag end.
        setPlain ("amp gain", 8.0f);
        GestureCounter gestures (parameter ("amp gain"));

        // Each case runs a full press, drag and release, which must give exactly one begin and one
        // end.
        desktop.pressDragRelease (c.press, dragEnd);

        const auto value = zelvo::test::plainValue (state(), "amp gain");
        EXPECT_LT (value, 7.0f) << "the knob turned towards the drag's end";
        EXPECT_EQ (gestures.begun, 1);
        EXPECT_EQ (gestures.ended, 1);
        EXPECT_TRUE (gestures.paired);
        // The first case sets the value that presses on the title and value lines must reach too.
        if (! valueAfterDragOnTheRing.has_value())
            valueAfterDragOnTheRing = value;
        else
            EXPECT_FLOAT_EQ (value, *valueAfterDragOnTheRing);
    }
}

TEST_F (CentralComponentsTest, LayoutAndFontsFollowTheScale)
{
    auto& area = open();
    struct Case
    {
        double scale;
        int width;
        float titleHeight, valueHeight, gainHeight;
        juce::Rectangle<int> gainButton, mainKnob, presetStrip;
    };
    // The 0.75 row is the 1.0 row times 0.75, rounded to whole pixels. For example 980 becomes
    // 735, 40 becomes 30, and the gain button's 69 becomes 51.75 and then 52.
    const Case cases[] = {
        { 1.0, 980, 40.0f, 28.0f, 15.0f, { 212, 746, 108, 69 }, { 242, 254, 496, 500 }, { 0, 0, 980, 49 } },
        { 0.75, 735, 30.0f, 21.0f, 11.25f, { 159, 560, 81, 52 }, { 182, 190, 372, 375 }, { 0, 0, 735, 37 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        window->editor->applyScale (c.scale);
        // The area is square, as wide as the editor's base width at that scale.
        EXPECT_EQ (area.getBounds(), juce::Rectangle<int> (0, 0, c.width, c.width));
        EXPECT_FLOAT_EQ (Access::titleLabel (area).getFont().getHeight(), c.titleHeight);
        EXPECT_FLOAT_EQ (Access::valueLabel (area).getFont().getHeight(), c.valueHeight);
        EXPECT_FLOAT_EQ (Access::inputGainLabel (area).getFont().getHeight(), c.gainHeight);
        EXPECT_FLOAT_EQ (Access::outputGainLabel (area).getFont().getHeight(), c.gainHeight);
        EXPECT_EQ (Access::gainButton (area).getBounds(), c.gainButton);
        EXPECT_EQ (Access::mainKnob (area).getBounds(), c.mainKnob);
        EXPECT_EQ (Access::presetPanel (area).getBounds(), c.presetStrip);
    }

    // Stacking: the read-outs lie behind everything, the cabinet controls above it all,
    // and the central area behind the window's own controls.
    EXPECT_EQ (area.getIndexOfChildComponent (&Access::outputGainLabel (area)), 0);
    // Index 0 is drawn at the back, so the output read-out is drawn first and the input read-out
    // right above it.
    EXPECT_EQ (area.getIndexOfChildComponent (&Access::inputGainLabel (area)), 1);
    EXPECT_TRUE (Access::factoryIRList (area).isAlwaysOnTop());
    EXPECT_TRUE (Access::customIRButton (area).isAlwaysOnTop());
    // The central area is the editor's first child, drawn behind all of the editor's other
    // children.
    EXPECT_EQ (window->editor->getIndexOfChildComponent (&area), 0);
}

// Quick-preset slots -------------------------------------------------------------------

TEST_F (CentralComponentsTest, ClickingAnotherSlotLoadsItsPresetAndReturnsToTheFirstMode)
{
    auto& area = open();
    Access::click (Access::eqButton (area));
    const auto before = currentPreset();
    const auto wanted = engine->presetSlotNames[2];
    // The chosen slot must name a different preset than the current one, or the load below could
    // not be observed.
    ASSERT_NE (before, wanted);

    Access::click (*area.presetButtons[2]);
    expectOnlySlotSelected (area, 2);
    // activeSlot counts from 1, so button index 2 is slot 3.
    EXPECT_EQ (Access::presetPanel (area).activeSlot, 3);
    EXPECT_EQ (engine->lastPresetButton, 2);
    EXPECT_EQ ((int) state().state.getProperty ("lastPresetButton"), 2);
    EXPECT_FALSE (engine->selectOnNextSlotClick);
    EXPECT_EQ (currentPreset(), before); // the load is asynchronous

    // Delivering the pending messages runs the load. It also resets the mode to gain, so the
    // earlier eq selection is gone.
    deliverPendingMessages();
    EXPECT_EQ (currentPreset(), wanted);
    EXPECT_EQ (Access::titleLabel (area).getText(), wanted);
    EXPECT_EQ (Access::valueLabel (area).getText(), "");
    EXPECT_EQ (engine->lastBottomButton, 0);
    expectOnlyModeSelected (area, 0);
    EXPECT_EQ (Access::mainKnob (area).parameterId, "amp gain");
    expectOnlySlotSelected (area, 2);

    // The selected slot now toggles the strip at once.
    Access::click (*area.presetButtons[2]);
    // Clicking a slot that is already selected opens the strip without loading anything.
    EXPECT_TRUE (Access::presetPanel (area).isVisible());
}

TEST_F (CentralComponentsTest, SelectedSlotFirstShowsItsPresetThenTogglesTheStrip)
{
    auto& area = open();
    const auto before = currentPreset();
    auto& p1 = *area.presetButtons[0];
    // Id 0 clears the list's selection, so the first click can be seen to refill it with the
    // slot's name.
    Access::presetPanel (area).getFactoryPresetList().setSelectedId (0, juce::dontSendNotification);

    // The first click on the selected slot only shows its preset name in the list. It neither
    // loads the preset nor opens the strip, and it clears the flag.
    Access::click (p1);
    deliverPendingMessages();
    EXPECT_EQ (Access::presetPanel (area).getFactoryPresetList().getText(), engine->presetSlotNames[0]);
    EXPECT_EQ (currentPreset(), before);
    EXPECT_FALSE (Access::presetPanel (area).isVisible());
    EXPECT_FALSE (engine->selectOnNextSlotClick);

    // After that, each click toggles the strip: shown, hidden, shown. The processor's stored flag
    // follows it.
    const bool shownAfter[] = { true, false, true };
    for (auto shown : shownAfter)
    {
        Access::click (p1);
        EXPECT_EQ (Access::presetPanel (area).isVisible(), shown);
        EXPECT_EQ (engine->presetListVisible, shown);
    }
    expectOnlySlotSelected (area, 0);
}

TEST_F (CentralComponentsTest, InCabinetModeTheStripTogglesTheTitleLineWithIt)
{
    // Clearing the flag makes the first slot click toggle the strip straight away.
    engine->selectOnNextSlotClick = false;
    auto& area = open();
    Access::click (Access::irButton (area));
    EXPECT_FALSE (Access::titleLabel (area).isVisible());

    // In cabinet mode the title line is normally hidden, and it appears and disappears together
    // with the strip.
    Access::click (*area.presetButtons[0]);
    EXPECT_TRUE (Access::presetPanel (area).isVisible());
    EXPECT_TRUE (Access::titleLabel (area).isVisible());

    Access::click (*area.presetButtons[0]);
    EXPECT_FALSE (Access::presetPanel (area).isVisible());
    EXPECT_FALSE (Access::titleLabel (area).isVisible());
}

TEST_F (CentralComponentsTest, RightAfterOpeningInCabinetModeASlotClickOnlyMovesTheSelection)
{
    // Opens in cabinet mode, where the big knob is never bound.
    engine->lastBottomButton = 3;
    auto& area = open();
    ASSERT_TRUE (engine->editorJustOpened); // the big knob was never bound
    const auto before = currentPreset();

    // A click on another slot only moves the selection and the stored slot. No preset loads and
    // the flag stays set.
    Access::click (*area.presetButtons[1]);
    deliverPendingMessages();
    expectOnlySlotSelected (area, 1);
    EXPECT_EQ ((int) state().state.getProperty ("lastPresetButton"), 1);
    EXPECT_EQ (currentPreset(), before);
    EXPECT_TRUE (engine->selectOnNextSlotClick);
}

TEST_F (CentralComponentsTest, StripStartsHiddenEvenWhenItWasLeftOpen)
{
    // The stored flag says the strip was open, yet it opens hidden. The first click flips the
    // stored true to false, leaving it hidden, and only the second click shows it.
    engine->presetListVisible = true;
    engine->selectOnNextSlotClick = false;
    auto& area = open();
    EXPECT_FALSE (Access::presetPanel (area).isVisible());

    Access::click (*area.presetButtons[0]);
    EXPECT_FALSE (engine->presetListVisible);
    EXPECT_FALSE (Access::presetPanel (area).isVisible());
    Access::click (*area.presetButtons[0]);
    EXPECT_TRUE (Access::presetPanel (area).isVisible());
}

TEST_F (CentralComponentsTest, OpeningRestoresTheStoredSlotOrNoneWhenOutOfRange)
{
    // Slot 4 now names a preset that is not among the loaded presets.
    engine->presetSlotNames[3] = "A Deleted Preset";
    struct Case
    {
        int stored;
        int selected; // -1: none
        const char* title;
    };
    // Stored slot 3 is restored with its title. -1 and 5, outside the five slots 0 to 4, select no
    // slot, and activeSlot falls back to 1.
    for (const auto& c : { Case { 3, 3, "A Deleted Preset" }, Case { -1, -1, "" }, Case { 5, -1, "" } })
    {
        SCOPED_TRACE (c.stored);
        engine->lastPresetButton = c.stored;
        auto& area = open();
        for (int i = 0; i < area.presetButtons.size(); ++i)
            EXPECT_EQ (area.presetButtons[i]->isOn, i == c.selected ? 1 : 0) << i;
        EXPECT_EQ (Access::presetPanel (area).activeSlot, c.selected >= 0 ? c.selected + 1 : 1);
        if (c.selected >= 0)
        {
            EXPECT_EQ (Access::titleLabel (area).getText(), c.title);
        }
        // Without applyScale the editor opens 735 wide, the 980 base at 0.75.
        EXPECT_EQ (window->editor->getWidth(), 735);
        window.reset();
    }

    // A slot whose preset is gone still becomes the selected, active slot; nothing loads.
    engine->lastPresetButton = 0;
    auto& area = open();
    const auto before = currentPreset();
    Access::click (*area.presetButtons[3]);
    deliverPendingMessages();
    expectOnlySlotSelected (area, 3);
    EXPECT_EQ (Access::presetPanel (area).activeSlot, 4);
    EXPECT_EQ (currentPreset(), before);
}

TEST_F (CentralComponentsTest, HostRestoreWithTheWindowOpenShowsTheRestoredModeAndSlot)
{
    auto& area = open();
    // Builds a state block from a copy of the current state with the given mode and slot, in the
    // binary form setStateInformation reads.
    const auto blockWith = [this] (int mode, int slot)
    {
        auto saved = state().copyState();
        saved.setProperty ("lastBottomButton", mode, nullptr);
        saved.setProperty ("lastPresetButton", slot, nullptr);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*saved.createXml(), block);
        return block;
    };

    // From the message thread, then as a host may do it, from another thread.
    const auto first = blockWith (2, 3);
    // Restored on the message thread, the editor already shows the new mode, slot and knob binding
    // without delivering any messages.
    engine->setStateInformation (first.getData(), (int) first.getSize());
    expectOnlyModeSelected (area, 2);
    expectOnlySlotSelected (area, 3);
    EXPECT_EQ (Access::mainKnob (area).parameterId, "eq1");

    const auto second = blockWith (4, 1);
    // Restored from another thread, the editor's update is queued. It shows only after the pending
    // messages are delivered on the test thread.
    std::thread hostThread ([&] { engine->setStateInformation (second.getData(), (int) second.getSize()); });
    hostThread.join();
    deliverPendingMessages();
    expectOnlyModeSelected (area, 4);
    expectOnlySlotSelected (area, 1);
}
