/*
 * Tests the image button used for modes and stages: it is built from two blocks of PNG bytes and a
 * parameter key, draws the image that matches its isOn flag stretched over its bounds in every
 * button state, and turnOff clears the flag and writes false to the keyed parameter. SetUp encodes
 * two solid 4 by 2 PNGs, and makeButton sizes each button to 40 by 30, so drawing has to stretch
 * them. The suite shares one engine, so parameter values written by one test remain for the next.
 */
#include "editor/CustomButton.h"
#include "resources/NamedResources.h"
#include "tests/editor/EditorTestSupport.h"

using namespace zelvo::test;

namespace
{
// Two distinct opaque colours, so a rendered pixel shows which of the two images was drawn.
const juce::Colour onColour (0xffff0000), offColour (0xff0000ff);

class CustomButtonTest : public EngineSuite
{
protected:
    void SetUp() override
    {
        onPng = encodePng (solidImage (4, 2, onColour));
        offPng = encodePng (solidImage (4, 2, offColour));
    }

    std::unique_ptr<CustomButton> makeButton (const juce::String& stateKey)
    {
        // The PNG blocks are fixture members, so the bytes stay valid for the fixture's whole
        // lifetime; their sizes are narrowed to int.
        auto button = std::make_unique<CustomButton> (state(), static_cast<const char*> (onPng.getData()), (int) onPng.getSize(),
                                                      static_cast<const char*> (offPng.getData()), (int) offPng.getSize(), stateKey);
        button->setSize (40, 30);
        return button;
    }

    juce::MemoryBlock onPng, offPng;
};

void expectFilledWith (const juce::Image& image, juce::Colour colour)
{
    // Two opposite corners, the centre and the bottom-left corner of the 40 by 30 button: a 4 by 2
    // image drawn at its own size would leave the far corners empty. nearlyEqual absorbs small
    // resampling differences.
    for (auto [x, y] : { std::pair { 0, 0 }, { 39, 29 }, { 20, 15 }, { 0, 29 } })
        EXPECT_TRUE (nearlyEqual (image.getPixelAt (x, y), colour)) << x << "," << y;
}
} // namespace

TEST_F (CustomButtonTest, StartsOffWithItsNameAndKey)
{
    auto button = makeButton ("is gain 2");
    EXPECT_EQ (button->isOn, 0);
    EXPECT_EQ (button->getName(), "button");
    EXPECT_EQ (button->stateKey, "is gain 2");
    EXPECT_TRUE (button->onImage.isValid());
    EXPECT_TRUE (button->offImage.isValid());
}

TEST_F (CustomButtonTest, ShowsTheImageOfItsFlagStretchedInEveryState)
{
    auto button = makeButton ("is gain 2");
    for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
    {
        SCOPED_TRACE ((int) state);
        button->setState (state);
        button->isOn = 1;
        expectFilledWith (render (*button), onColour);
        button->isOn = 0;
        expectFilledWith (render (*button), offColour);
    }
}

TEST_F (CustomButtonTest, ImageThatDoesNotDecodeDrawsNothing)
{
    const char junk[] = "not a picture";
    // The junk bytes do not decode, and the off image gets no data at all, so neither image is
    // valid.
    CustomButton button (state(), junk, (int) sizeof (junk), nullptr, 0, "is gain 2");
    button.setSize (40, 30);
    EXPECT_FALSE (button.onImage.isValid());
    for (int isOn : { 0, 1 })
    {
        button.isOn = isOn;
        const auto image = render (button);
        // render starts from a fully transparent image, so an alpha of 0 at the centre means
        // nothing was drawn for either flag value.
        EXPECT_EQ (image.getPixelAt (20, 15).getAlpha(), 0);
    }
}

TEST_F (CustomButtonTest, TurnOffWritesFalseEvenWhenAlreadyOff)
{
    auto button = makeButton ("is gain 2");
    for (int wasOn : { 1, 0 })
    {
        SCOPED_TRACE (wasOn);
        // The parameter is set to 1 before each pass, so the written 0 is observable even in the
        // pass where the flag was already 0.
        setPlain ("is gain 2", 1.0f);
        button->isOn = wasOn;
        button->turnOff();
        EXPECT_EQ (button->isOn, 0);
        EXPECT_EQ (plainValue (state(), "is gain 2"), 0.0f);
    }
}

TEST_F (CustomButtonTest, TurnOffOnAKeyWithoutParameterChangesNothing)
{
    // This key has no parameter in the state. Comparing the serialized state before and after
    // shows that turnOff only clears the flag here.
    auto button = makeButton ("ir state");
    button->isOn = 1;
    const auto before = state().copyState().createXml()->toString();
    button->turnOff();
    EXPECT_EQ (button->isOn, 0);
    EXPECT_EQ (state().copyState().createXml()->toString(), before);
}

TEST_F (CustomButtonTest, EmbeddedModeButtonImagesDecode)
{
    for (const auto* name : { "buttongainon_png", "buttongainoff_png", "button_ir_on_png", "button_P1_off_png" })
    {
        SCOPED_TRACE (name);
        int size = 0;
        const auto* data = getNamedResource (name, size);
        ASSERT_NE (data, nullptr);
        // The same bytes serve as both images; only the on image is checked.
        CustomButton button (state(), data, size, data, size, "is gain 2");
        EXPECT_TRUE (button.onImage.isValid());
        EXPECT_GT (button.onImage.getWidth(), 0);
    }
}
