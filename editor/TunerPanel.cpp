/*
 * Draws the tuner face and turns a reading into the texts and needle position it shows. describe
 * and needleX are static helpers that paint calls on the reading the editor copies in, so they can
 * be checked without drawing. Each typed reference is parsed, clamped, passed to
 * onReferenceChanged and written back in its usual form, while the close button only forwards to
 * onClose. Every size and position is a fraction of the panel's width or height, so the face
 * scales with the window.
 */
#include "editor/TunerPanel.h"

#include "engine/PitchDetector.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour faceColour { 0xff000000 };
const juce::Colour borderColour { 0xff2e2e2e };
const juce::Colour barTopColour { 0xff3a3a3a };
const juce::Colour barBottomColour { 0xff1e1e1e };
const juce::Colour barOutlineColour { 0xff4a4a4a };
const juce::Colour inTuneColour { 0xff56f97c };
const juce::Colour outOfTuneColour { 0xfff5a623 };
// The comparison is inclusive, so exactly 5 cents still counts as in tune.
constexpr float inTuneCents = 5.0f;

juce::Font sansSerif (float height, int style = juce::Font::plain)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, style);
}

/** Text boxes are laid out in whole pixels, each coordinate truncated toward zero. */
juce::Rectangle<int> wholePixels (float x, float y, float w, float h)
{
    // For example, 12.9 becomes 12 and -0.5 becomes 0.
    return { (int) x, (int) y, (int) w, (int) h };
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Colour colour, juce::Font font,
               juce::Rectangle<int> box, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (font);
    // Passing false means text that does not fit gets no ellipsis.
    g.drawText (text, box, justification, false);
}

// The bar keeps a 3.5 % margin on each side: at 400 px wide it starts at 14 px and is 372 px long.
float barLeft (float width) noexcept { return 0.035f * width; }
float barWidth (float width) noexcept { return width - 2.0f * barLeft (width); }
} // namespace

TunerPanel::TunerPanel()
{
    // The transparent fills and outline leave only the white X showing over the face.
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    // The standard look-and-feel outlines buttons in the combo box's outline colour.
    closeButton.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    closeButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    closeButton.onClick = [this]
    {
        // With no onClose set, a click does nothing.
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    // A single click opens the label for editing, and losing focus keeps the typed text, which
    // then reaches onTextChange.
    referenceLabel.setEditable (true, false, false);
    referenceLabel.setJustificationType (juce::Justification::centredRight);
    referenceLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    referenceLabel.setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    referenceLabel.setColour (juce::Label::textColourId, juce::Colours::white.withAlpha (0.45f));
    referenceLabel.setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xff222222));
    referenceLabel.setColour (juce::Label::textWhenEditingColourId, juce::Colours::white);
    referenceLabel.onTextChange = [this] { referenceTextChanged(); };
    addAndMakeVisible (referenceLabel);

    // Clicks on the panel must never reach the controls beneath it.
    setInterceptsMouseClicks (true, true);
}

TunerPanel::~TunerPanel() = default;

TunerPanel::Display TunerPanel::describe (const TunerReading& reading)
{
    Display display;
    display.hasNote = reading.hasNote.load();
    display.note = display.hasNote ? PitchDetector::getNoteName (reading.midiNote.load()) : juce::String ("--");
    // For example, -73 cents clamps to -50, so the needle rests at the bar's left end.
    display.needleCents = juce::jlimit (-50.0f, 50.0f, reading.cents.load());
    // The needle needs both a signal and a note, so a note without a signal keeps its name and
    // texts but hides the needle.
    display.showNeedle = reading.hasSignal.load() && display.hasNote;
    display.inTune = std::abs (display.needleCents) <= inTuneCents;

    // Without a note, both texts are placeholders and the cents and frequency fields are not read.
    if (! display.hasNote)
    {
        display.centsText = "-- Cents";
        display.hertzText = "-- Hertz";
        return display;
    }

    // lround rounds halves away from zero, so 2.5 gives "+3 Cents", -2.5 gives "-3 Cents" and 0.4
    // gives "0 Cents" with no sign.
    const auto cents = std::lround (display.needleCents);
    display.centsText = (cents > 0 ? "+" : "") + juce::String (cents) + " Cents";
    // The frequency is neither clamped nor checked, only rounded: 110.4 Hz shows "110 Hertz".
    display.hertzText = juce::String (std::lround (reading.frequencyHz.load())) + " Hertz";
    return display;
}

float TunerPanel::needleX (float cents, float width) noexcept
{
    // Maps -50 to +50 linearly onto the bar. At width 400, 0 cents gives 186 + 14 = 200 and +50
    // gives 386.
    return (juce::jlimit (-50.0f, 50.0f, cents) + 50.0f) / 100.0f * barWidth (width) + barLeft (width);
}

juce::String TunerPanel::referenceText (float hz)
{
    return "A= " + juce::String (std::lround (hz)) + " Hertz";
}

float TunerPanel::parseReference (const juce::String& text)
{
    // Stripping everything but digits and points lets "A= 442 Hertz" parse to 442 and "-440" to
    // 440, since the minus sign is dropped.
    const auto value = (float) text.retainCharacters ("0123456789.").getDoubleValue();
    // Values outside the range go to the nearer limit: 460 becomes 448 and 0 becomes 432.
    return juce::jlimit (minReferenceHz, maxReferenceHz, value);
}

void TunerPanel::referenceTextChanged()
{
    const auto hz = parseReference (referenceLabel.getText());
    if (onReferenceChanged)
        onReferenceChanged (hz);
    // The rewrite comes after the callback and sends no notification, so it does not re-enter this
    // method; an out-of-range entry visibly snaps to its clamped value.
    referenceLabel.setText (referenceText (hz), juce::dontSendNotification);
}

void TunerPanel::resized()
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    // The close button's side is 10 % of the height but at least 18 px, and it keeps the bar's 3.5
    // % right margin.
    const auto side = std::max (18, (int) (0.1f * height));
    const auto right = width - 0.035f * width;
    closeButton.setBounds ((int) (right - (float) side), (int) (0.015f * height), side, side);

    const auto labelWidth = 0.24f * width;
    referenceLabel.setFont (sansSerif (0.05f * height));
    // The label is right-aligned to the same margin near the bottom: at 300 px high it is 21 px
    // tall and starts at y = 270.
    referenceLabel.setBounds ((int) (right - labelWidth), (int) (0.9f * height), (int) labelWidth, (int) (0.07f * height));
}

void TunerPanel::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth();
    const auto H = (float) getHeight();
    const auto pad = barLeft (W);
    const auto x0 = pad, y0 = 0.5f * H, bw = barWidth (W), bh = 0.14f * H;
    // describe runs on every paint, so the texts always match the reading last copied in.
    const auto display = describe (reading);
    const auto white = juce::Colours::white;

    g.setColour (faceColour);
    g.fillRoundedRectangle (0.0f, 0.0f, W, H, 8.0f);
    g.setColour (borderColour);
    // The outline is inset by half a pixel so the 1 px stroke falls on whole pixels, and max keeps
    // a tiny panel from getting a negative size.
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), 8.0f, 1.0f);

    drawText (g, "TUNER", white, sansSerif (0.075f * H, juce::Font::bold), wholePixels (pad, 0.02f * H, W - 2.0f * pad, 0.1f * H),
              juce::Justification::centred);
    drawText (g, display.note, display.hasNote ? white : white.withAlpha (0.5f), sansSerif (0.26f * H, juce::Font::bold),
              wholePixels ((W - 0.42f * W) * 0.5f, 0.15f * H, 0.42f * W, 0.3f * H), juce::Justification::centred);

    // The bar starts at mid-height and is 14 % of the height tall, shaded from top to bottom.
    g.setGradientFill (juce::ColourGradient (barTopColour, x0, y0, barBottomColour, x0, y0 + bh, false));
    g.fillRoundedRectangle (x0, y0, bw, bh, 4.0f);
    g.setColour (barOutlineColour);
    g.drawRoundedRectangle (x0, y0, bw, bh, 4.0f, 1.0f);

    g.setColour (white.withAlpha (0.3f));
    // The longer centre tick marks 0 cents, and the two shorter ticks at a quarter and three
    // quarters of the bar mark -25 and +25.
    g.fillRect (x0 + 0.5f * bw - 0.75f, y0 + 0.12f * bh, 1.5f, 0.76f * bh);
    for (const auto fraction : { 0.25f, 0.75f })
        g.fillRect (x0 + fraction * bw - 0.75f, y0 + 0.28f * bh, 1.5f, 0.44f * bh);

    if (display.showNeedle)
    {
        // The 4 px needle is centred on x and drawn after the ticks, so it covers them.
        const auto x = needleX (display.needleCents, W);
        g.setColour (display.inTune ? inTuneColour : outOfTuneColour);
        g.fillRoundedRectangle (x - 2.0f, y0 + 0.1f * bh, 4.0f, 0.8f * bh, 1.5f);
    }

    const auto scaleColour = white.withAlpha (0.45f);
    const auto scaleY = y0 + bh + 0.005f * H;
    // The two scale labels each take 40 % of the bar's width, aligned to its left and right ends.
    drawText (g, "-50 Cents", scaleColour, sansSerif (0.039f * H), wholePixels (pad, scaleY, 0.4f * bw, 0.07f * H),
              juce::Justification::centredLeft);
    drawText (g, "+50 Cents", scaleColour, sansSerif (0.039f * H), wholePixels (0.6f * bw + pad, scaleY, 0.4f * bw, 0.07f * H),
              juce::Justification::centredRight);

    // The readout is the middle 34 % of the width from 72 % down, with the cents in its upper half
    // and the frequency below in a smaller font.
    const auto rw = 0.34f * W, rx = (W - rw) * 0.5f, ry = 0.72f * H, rh = 0.2f * H;
    drawText (g, display.centsText, white, sansSerif (0.064f * H), wholePixels (rx, ry + 0.08f * rh, rw, 0.44f * rh),
              juce::Justification::centred);
    drawText (g, display.hertzText, white, sansSerif (0.054f * H), wholePixels (rx, ry + 0.5f * rh, rw, 0.42f * rh),
              juce::Justification::centred);
}
