/*
 * Checks the editor's resize toggle in two steps: first the pure scale swap, then a button wired
 * to toggleEditorScale that drives a real editor through the engine suite. After each click, four
 * places must agree: the editor's scale, the engine's editorScale, the "size" property of the
 * state tree, and the window's pixel size.
 */
#include "editor/ResizeButton.h"

#include "editor/EqAudioProcessorEditor.h"
#include "tests/editor/EditorTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using zelvo::test::OpenEditor;
using zelvo::test::deliverPendingMessages;
} // namespace

TEST (ResizeButtonScale, SwapsFullAndThreeQuartersAndKeepsAnyOtherScale)
{
    // Only 1.0 and 0.75 swap with each other; every other scale listed here maps to itself.
    const struct { double from, to; } cases[] = { { 1.0, 0.75 }, { 0.75, 1.0 }, { 0.8, 0.8 }, { 0.5, 0.5 }, { 2.0, 2.0 } };
    for (const auto& c : cases)
        EXPECT_EQ (ResizeButton::toggledScale (c.from), c.to) << c.from;
}

class ResizeButtonEditor : public zelvo::test::EngineSuite
{
protected:
    static double sizeProperty() { return state().state.getProperty ("size"); }
};

TEST_F (ResizeButtonEditor, ClicksToggleTheWindowBetween735And980AndRecordTheScale)
{
    engine->editorScale = 0.75;
    OpenEditor open (*engine);
    ASSERT_NE (open.editor, nullptr);
    auto& editor = *open.editor;
    // 980 × 0.75 = 735, so the editor opens at the engine's stored scale.
    EXPECT_EQ (editor.getWidth(), 735);

    // Wired as the editor wires it: the button's click runs the toggle.
    ResizeButton button;
    button.onClick = [&] { toggleEditorScale (*engine, editor); };

    // Three clicks from 0.75 go 1.0, 0.75, 1.0, which shows that the toggle keeps alternating.
    const struct { double scale; int pixels; } expected[] = { { 1.0, 980 }, { 0.75, 735 }, { 1.0, 980 } };
    for (const auto& step : expected)
    {
        button.triggerClick();
        // triggerClick posts its click through the message queue, so the toggle only runs once
        // pending messages are delivered.
        deliverPendingMessages();
        EXPECT_EQ (editor.getScale(), step.scale);
        EXPECT_EQ (engine->editorScale, step.scale);
        EXPECT_EQ (sizeProperty(), step.scale);
        EXPECT_EQ (editor.getWidth(), step.pixels);
        EXPECT_EQ (editor.getHeight(), step.pixels);
    }
}

TEST_F (ResizeButtonEditor, ARestoredOddScaleStaysAndIsWrittenBack)
{
    engine->editorScale = 0.8;
    state().state.removeProperty ("size", nullptr);
    OpenEditor open (*engine);
    ASSERT_NE (open.editor, nullptr);
    // With "size" removed, the 784 pixels (980 × 0.8) can only come from the engine's editorScale.
    EXPECT_EQ (open.editor->getWidth(), 784);

    // 0.8 is outside the swapped pair, so the toggle keeps it, yet it must still write "size"
    // back.
    toggleEditorScale (*engine, *open.editor);
    EXPECT_EQ (open.editor->getScale(), 0.8);
    EXPECT_EQ (engine->editorScale, 0.8);
    ASSERT_TRUE (state().state.hasProperty ("size"));
    EXPECT_EQ (sizeProperty(), 0.8);
    EXPECT_EQ (open.editor->getWidth(), 784);
    EXPECT_EQ (open.editor->getHeight(), 784);
}
