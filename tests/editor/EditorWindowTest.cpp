// The editor window: size and scale, the tuner button and panel, meters polled from the
// engine, and the flags the window leaves behind when it closes.
#include "editor/EqAudioProcessorEditor.h"
#include "tests/editor/CentralComponentsTestAccess.h"

#include <gtest/gtest.h>

// Reaches the editor's private members: the tuner button and panel, the input meter's level, the
// meters and clip lamps, and the central area. Its central area accessor backs centralComponentsOf
// for every test in the binary.
struct EqAudioProcessorEditorTestAccess
{
    static juce::Button& tunerButton (EqAudioProcessorEditor& editor) { return editor.tunerButton; }
    static juce::Component& tunerPanel (EqAudioProcessorEditor& editor) { return editor.tunerPanel; }
    // Reads the meter's stored level, the value the editor's timer last gave it.
    static float inputMeterLevel (EqAudioProcessorEditor& editor) { return editor.inputMeter.level; }
    static juce::Array<juce::Component*> metersAndLamps (EqAudioProcessorEditor& editor)
    {
        // Addresses of the editor's own members: they are valid only while the editor exists.
        return { &editor.inputMeter, &editor.outputMeter, &editor.inputClip, &editor.outputClip };
    }
    static bool anyLampLit (EqAudioProcessorEditor& editor)
    {
        return editor.inputClip.isLatched() || editor.outputClip.isLatched();
    }
    static CentralComponents& centralComponents (EqAudioProcessorEditor& editor) { return editor.centralComponents; }
};

// The single definition of the function declared in CentralComponentsTestAccess.h.
CentralComponents& centralComponentsOf (EqAudioProcessorEditor& editor)
{
    return EqAudioProcessorEditorTestAccess::centralComponents (editor);
}

namespace
{
using Access = EqAudioProcessorEditorTestAccess;

// Unlike the shared OpenEditor in EditorTestSupport.h, this one owns a fresh engine for each test.
// engine is declared before editor, so it is built first and the editor can be created from it in
// the initialiser list.
struct OpenEditor
{
    OpenEditor()
        : editor (dynamic_cast<EqAudioProcessorEditor*> (engine.createEditorIfNeeded()))
    {
    }
    ~OpenEditor()
    {
        // The editor is handed back to the engine before it is deleted, as the host would do when
        // it closes the window.
        engine.editorBeingDeleted (editor.get());
        editor.reset();
    }
    EqAudioProcessor engine;
    std::unique_ptr<EqAudioProcessorEditor> editor;
};
} // namespace

TEST (EditorWindow, OpensAtTheEnginesScaleAndFollowsApplyScale)
{
    OpenEditor window;
    ASSERT_NE (window.editor, nullptr);
    // 735 is 980 times the scale of 0.75 the engine starts with.
    EXPECT_EQ (window.editor->getWidth(), 735);
    // Binding the big knob on opening was its first value change.
    EXPECT_FALSE (window.engine.editorJustOpened);

    window.editor->applyScale (1.0);
    EXPECT_EQ (window.editor->getWidth(), 980);
    EXPECT_EQ (window.engine.editorScale, 1.0);

    window.editor->applyScale (0.8); // a restored scale that is neither value
    // 980 times 0.8 is 784.
    EXPECT_EQ (window.editor->getWidth(), 784);
}

TEST (EditorWindow, TunerButtonOpensThePanelAndMutesTheEngineClosingTheWindowUndoesIt)
{
    auto window = std::make_unique<OpenEditor>();
    auto& editor = *window->editor;
    EXPECT_FALSE (Access::tunerPanel (editor).isVisible());

    // Calls the listener method directly, as a click on the tuner button would.
    editor.buttonClicked (&Access::tunerButton (editor));
    EXPECT_TRUE (Access::tunerPanel (editor).isVisible());
    EXPECT_TRUE (window->engine.tunerEnabled.load());
    EXPECT_TRUE (window->engine.muted.load());

    editor.buttonClicked (&Access::tunerButton (editor));
    EXPECT_FALSE (Access::tunerPanel (editor).isVisible());
    EXPECT_FALSE (window->engine.tunerEnabled.load());
    EXPECT_FALSE (window->engine.muted.load());

    editor.buttonClicked (&Access::tunerButton (editor));
    auto& engine = window->engine;
    // The window is closed with the tuner still on; the engine must clear both the tuner and the
    // mute flag.
    engine.editorBeingDeleted (window->editor.get());
    window->editor.reset();
    EXPECT_FALSE (engine.tunerEnabled.load());
    EXPECT_FALSE (engine.muted.load());
}

TEST (EditorWindow, TimerShowsTheEnginesLevelReadingsAndSettlesAmpSmooth)
{
    OpenEditor window;
    // A constant 0.5 on both channels of one 256 sample block gives the engine a nonzero input
    // level to report.
    window.engine.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    for (int k = 0; k < 256; ++k)
        buffer.setSample (0, k, 0.5f), buffer.setSample (1, k, 0.5f);
    juce::MidiBuffer midi;
    window.engine.processBlock (buffer, midi);

    // The timer poll must take this request, clear it and bring amp smooth below 0.5.
    window.engine.ampSmoothClearRequested.store (true);
    window.editor->timerCallback();
    EXPECT_FLOAT_EQ (Access::inputMeterLevel (*window.editor), window.engine.getInputLevel());
    EXPECT_FALSE (window.engine.ampSmoothClearRequested.load());
    EXPECT_LT (window.engine.valueTreeState.getRawParameterValue ("amp smooth")->load(), 0.5f);
}

TEST (EditorWindow, MetersAndClipLampsAreDarkOnAFreshWindowBeforeAudioRuns)
{
    // A plug-in window is often opened before the host starts playback: no prepare
    // step, no block, only the window's own polls.
    OpenEditor window;
    auto& editor = *window.editor;
    for (int poll = 0; poll < 3; ++poll)
        editor.timerCallback();

    EXPECT_FALSE (Access::anyLampLit (editor));
    // The snapshot includes every child, so meters and lamps show as painted inside the window.
    const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds());
    for (auto* component : Access::metersAndLamps (editor))
    {
        // Each meter and lamp is a few pixels: every pixel of its middle column is black
        // (no white bar, no red lamp).
        const auto bounds = component->getBounds();
        ASSERT_FALSE (bounds.isEmpty());
        // The middle column avoids the edges of components only a few pixels wide.
        const auto x = bounds.getCentreX();
        for (int y = bounds.getY(); y < bounds.getBottom(); ++y)
            EXPECT_EQ (snapshot.getPixelAt (x, y), juce::Colours::black) << "at " << x << ", " << y;
    }
}

TEST (EditorWindow, PaintsTheBackgroundArtwork)
{
    OpenEditor window;
    const auto snapshot = window.editor->createComponentSnapshot (window.editor->getLocalBounds());
    // The artwork is a dark panel: a corner pixel is opaque and not the plain fill.
    const auto corner = snapshot.getPixelAt (5, 5);
    EXPECT_EQ (corner.getAlpha(), 255);
    // An opaque, dark corner shows the artwork was drawn there.
    EXPECT_LT (corner.getBrightness(), 0.5f);
}

TEST (EditorWindow, ResizeButtonTogglesTheScaleAndTheSettingsButtonStaysOutOfPlugIns)
{
    OpenEditor window;
    juce::Button* resizeButton = nullptr;
    bool settingsShown = false;
    // Buttons are found by component name among the editor's direct children.
    for (auto* child : window.editor->getChildren())
    {
        if (child->getName() == "ResizeButton")
            resizeButton = dynamic_cast<juce::Button*> (child);
        if (child->getName() == "SettingsButton")
            settingsShown = true;
    }
    ASSERT_NE (resizeButton, nullptr);
    EXPECT_FALSE (settingsShown);

    // Each click toggles between scale 1.0 (980 pixels) and 0.75 (735 pixels) and stores the scale
    // in the state's "size" property.
    window.editor->buttonClicked (resizeButton);
    EXPECT_EQ (window.editor->getWidth(), 980);
    EXPECT_EQ ((double) window.engine.valueTreeState.state["size"], 1.0);
    window.editor->buttonClicked (resizeButton);
    EXPECT_EQ (window.editor->getWidth(), 735);
    EXPECT_EQ ((double) window.engine.valueTreeState.state["size"], 0.75);
}
