/*
 * Paints a rotary knob as a glowing arc from its start angle to the angle of its current value,
 * then lays the knob picture over it, stretched to the component and turned to that angle. On each
 * value change a gain knob writes "x.x dB" into its main label. Other knobs are recognised by
 * parameter id and get a caption line and a formatted value through formatKnobText, written to two
 * labels. paint reads the value and range afresh each time.
 */
#include "editor/CustomRotarySlider.h"

#include <cmath>

namespace
{
bool isGainKnob (const juce::String& id)
{
    // Only exact ids match; gain knobs get a thicker arc and skip the caption path.
    return id == "input gain" || id == "output gain";
}

/** One decimal place; a value that rounds to zero from below reads 0.0, not -0.0. */
juce::String oneDecimal (double value)
{
    // For example, -0.04 formats as "-0.0" and is shown as "0.0".
    auto text = juce::String (value, 1);
    return text == "-0.0" ? juce::String ("0.0") : text;
}

void fillSegment (juce::Graphics& g, float x, float y, float width, float height,
                  float fromRadians, float toRadians, float innerProportion, juce::Colour colour)
{
    juce::Path segment;
    // An inner proportion of 0 gives a solid wedge; a value between 0 and 1 gives a ring whose
    // inner radius is that fraction of the outer.
    segment.addPieSegment (x, y, width, height, fromRadians, toRadians, innerProportion);
    g.setColour (colour);
    g.fillPath (segment);
}

juce::String captionFor (const juce::String& id, juce::AudioProcessorValueTreeState& state)
{
    // Each caption ends in a newline, and formatKnobText compares against these exact strings; an
    // unknown id gives an empty caption.
    if (id == "reverb") return "REVERB\n";
    if (id == "delay mix") return "DELAY\n";
    if (id == "eq1") return "ASSIMILATE\n";
    if (id == "eq2") return "OBLITERATE\n";
    if (id == "noise gate") return "GATE\n";
    if (id == "amp gain")
        return state.getRawParameterValue ("is gain 2")->load() > 0.5f ? "GAIN 2\n" : "GAIN 1\n";
    return {};
}
} // namespace

CustomRotarySlider::CustomRotarySlider (const char* knobImageData, int knobImageSize,
                                        EqAudioProcessor& engine,
                                        juce::AudioProcessorValueTreeState& state,
                                        juce::Label* main, juce::Label* detail)
    : knobImage (juce::ImageFileFormat::loadFrom (knobImageData, (size_t) juce::jmax (0, knobImageSize))),
      processor (engine),
      valueTreeState (state),
      mainLabel (main),
      detailLabel (detail)
{
    setSliderStyle (juce::Slider::Rotary);
    // With no text box, the value shows only through the labels.
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

CustomRotarySlider::~CustomRotarySlider() = default;

float CustomRotarySlider::angleForProportion (float proportion)
{
    return startAngle + proportion * sweepAngle;
}

void CustomRotarySlider::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto range = getMaximum() - getMinimum();
    // A value of 75 on 0 to 100 gives 0.75; an empty range draws at the start angle.
    const auto proportion = range > 0.0 ? (float) ((getValue() - getMinimum()) / range) : 0.0f;
    const auto angle = angleForProportion (proportion);

    paintArc (g, width, height, angle);

    if (knobImage.isValid())
    {
        // Scaling first stretches the picture to the component, and the rotation then turns it
        // about the component's centre.
        const auto transform = juce::AffineTransform::scale (width / (float) knobImage.getWidth(),
                                                             height / (float) knobImage.getHeight())
                                   .rotated (angle, 0.5f * width, 0.5f * height);
        g.drawImageTransformed (knobImage, transform);
    }
}

void CustomRotarySlider::paintArc (juce::Graphics& g, float width, float height, float endAngle) const
{
    const juce::Colour colour (arcColour);
    const auto s = startAngle;
    const auto e = endAngle;
    const auto sweep = e - s;

    // A 200-pixel knob gets an inset of 18.6 and a 162.8-pixel arc box.
    const auto inset = 0.093f * width; // the same inset both ways, also for a knob that is not square
    const auto w = juce::jmax (width - 2.0f * inset, 0.0f);
    const auto h = juce::jmax (height - 2.0f * inset, 0.0f);
    // ringBase is the solid arc's inner proportion: 96% of the radius, or 90% for gain knobs. The
    // 40 halo rings fade from alpha 0.95 to about 0.009.
    const auto ringBase = isGainKnob (parameterId) ? 0.9f : 0.96f;

    // Halo: thin rings straddling the arc's outer edge, fading outwards.
    for (int n = 0; n < 40; ++n)
        fillSegment (g, inset, inset, w, h, s, e, ringBase + 0.012f * std::exp (0.06f * (float) n),
                     colour.withAlpha (0.95f * std::exp (-0.12f * (float) n)));

    // Bloom: concentric bands outside the box whose ends taper so the glow has no hard corners.
    const auto radius = 0.5f * w;
    // With w 200, radius 100 and ringBase 0.96, the glow is 18 wide and is cut into 15 bands of
    // 1.2. A gain knob's 45 gives 38 steps, clamped to 18 bands of 2.5.
    const auto glowWidth = radius * (1.0f - ringBase) * 4.5f;
    const auto steps = juce::jlimit (5, 18, juce::roundToInt (glowWidth / 1.2f));
    const auto step = glowWidth / (float) steps;
    // The taper is capped at 0.14 radians, and a short arc keeps a middle part because 2 × 0.45 is
    // less than 1.
    const auto taper = juce::jmin (0.45f * sweep, 0.14f);

    for (int j = 0; j < steps; ++j)
    {
        const auto r0 = (float) j * step;
        const auto r1 = r0 + step;
        // Alpha falls from near 0.6 toward 0, and the outermost band gets 0, so it is skipped.
        const auto alpha = 0.6f * std::pow (1.0f - (float) (j + 1) / (float) steps, 1.5f);
        const auto x = inset - r1;
        const auto bandWidth = juce::jmax (w + 2.0f * r1, 0.0f);
        const auto bandHeight = juce::jmax (h + 2.0f * r1, 0.0f);
        // The band runs from radius + r0 to radius + r1; for j 0, radius 100 and step 1.2, the
        // inner proportion is 100 / 101.2.
        const auto inner = (r0 + radius) / (r1 + radius);

        if (s + taper < e - taper && alpha > 0.001f)
            fillSegment (g, x, x, bandWidth, bandHeight, s + taper, e - taper, inner, colour.withAlpha (alpha));

        for (int k = 0; k < 4; ++k)
        {
            const auto t0 = (float) k * taper / 4.0f;
            const auto t1 = (float) (k + 1) * taper / 4.0f;
            // From the outer tip inward the four pieces take 0.125, 0.375, 0.625 and 0.875 of the
            // band's alpha, so each end fades in over the taper angle.
            const auto endAlpha = ((float) k + 0.5f) * 0.25f * alpha;
            if (endAlpha <= 0.001f)
                continue;
            // A zero or reversed sweep yields empty or reversed pieces, which are skipped.
            if (s + t0 < s + t1)
                fillSegment (g, x, x, bandWidth, bandHeight, s + t0, s + t1, inner, colour.withAlpha (endAlpha));
            if (e - t1 < e - t0)
                fillSegment (g, x, x, bandWidth, bandHeight, e - t1, e - t0, inner, colour.withAlpha (endAlpha));
        }
    }

    // The solid arc is drawn last, on top of the halo and the bloom.
    fillSegment (g, inset, inset, w, h, s, e, ringBase, colour);
}

void CustomRotarySlider::valueChanged()
{
    const auto value = getValue();

    if (parameterId == "amp gain")
    {
        // The slider calls this before notifying its listeners (the attachment among
        // them): write the parameter now, and the engine, which follows it, selects the
        // model at once.
        valueTreeState.getParameterAsValue ("amp gain").setValue (value);
    }

    if (isGainKnob (parameterId))
    {
        if (mainLabel != nullptr)
            mainLabel->setText (oneDecimal (value) + " dB", juce::dontSendNotification);
        return;
    }

    const auto caption = captionFor (parameterId, valueTreeState);
    if (caption.isEmpty())
        return;

    juce::AttributedString title, valueText;
    formatKnobText (caption, (float) value, title, valueText);

    // The first change after the editor opens comes from building the editor and must
    // not overwrite what the display shows.
    if (! processor.editorJustOpened)
    {
        if (mainLabel != nullptr)
            mainLabel->setText (title.getText(), juce::dontSendNotification);
        if (detailLabel != nullptr)
            detailLabel->setText (valueText.getText(), juce::dontSendNotification);
    }
    // The flag is cleared whether or not the labels were written, so every later change updates
    // the display.
    processor.editorJustOpened = false;
}

void formatKnobText (juce::String caption, float value, juce::AttributedString& title, juce::AttributedString& valueText)
{
    // Both strings are cleared first, so the call replaces their contents instead of appending.
    title.clear();
    valueText.clear();
    title.append (caption);

    juce::String text;
    // The comparisons include the trailing newline, so only captions from captionFor take these
    // branches.
    if (caption == "GAIN 1\n" || caption == "GAIN 2\n")
    {
        text = oneDecimal (value);
    }
    else if (caption == "REVERB\n" || caption == "DELAY\n")
    {
        const auto percent = (int) (value * 100.0f); // single precision, truncated: 0.01 reads 1%
        // A value of 0.5 reads "50%"; anything under 0.01, such as 0.005, truncates to 0 and reads
        // "Off".
        text = percent > 0 ? juce::String (percent) + "%" : juce::String ("Off");
    }
    else if (caption == "GATE\n")
    {
        // A value of -100 reads "OFF", while -99.9 reads "-99.9 dB".
        text = (double) value < -99.9 ? juce::String ("OFF") : oneDecimal (value) + " dB";
    }
    else
    {
        // The EQ captions land here; a value of 3 reads "3.0 dB".
        text = oneDecimal (value) + " dB";
    }
    valueText.append (text);
}
