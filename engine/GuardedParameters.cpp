/*
 * Keeps non-finite numbers out of float, int and bool parameters. The float and int parameters get
 * a range whose snapping turns a non-finite plain value into the parameter's current value. The
 * bool parameter instead restores its last usable normalised value after each change.
 * ParameterTreeRepair listens to the parameter state's tree and writes the parameter's current raw
 * value back over any stored "value" that does not convert to a finite number.
 */
#include "engine/GuardedParameters.h"

#include "presets/UntrustedNumbers.h"

#include <cmath>

// std::isfinite rejects NaN and both infinities, and every guard in this file uses this one test.
bool isUsableParameterValue (float value) noexcept
{
    return std::isfinite (value);
}

namespace
{
/** The plain range with its own conversions and snapping, except that an unusable plain
    value snaps to currentValue(). Both parameter and plain range outlive the result. */
template <typename CurrentValue>
juce::NormalisableRange<float> keepingCurrentValue (const juce::NormalisableRange<float>& plain, CurrentValue currentValue)
{
    // The lambdas ignore their own start and end arguments and defer to plain. A NaN input snaps
    // to currentValue(), while a finite input keeps plain's own snapping, such as 0.37 becoming
    // 0.4 on an interval of 0.1.
    juce::NormalisableRange<float> guarded (
        plain.start, plain.end,
        [&plain] (float, float, float proportion) { return plain.convertFrom0to1 (proportion); },
        [&plain] (float, float, float value) { return plain.convertTo0to1 (value); },
        [&plain, currentValue] (float, float, float value)
        { return isUsableParameterValue (value) ? plain.snapToLegalValue (value) : currentValue(); });
    // These fields are copied so that code reading them directly, rather than through the lambdas,
    // sees the same step and curve as plain.
    guarded.interval = plain.interval;
    guarded.skew = plain.skew;
    guarded.symmetricSkew = plain.symmetricSkew;
    return guarded;
}
} // namespace

// The guarded range wraps the base class's stored range, not the plainRange argument, which goes
// out of scope when the constructor ends.
GuardedFloatParameter::GuardedFloatParameter (const juce::ParameterID& id, const juce::String& parameterName,
                                              juce::NormalisableRange<float> plainRange, float initialValue)
    : juce::AudioParameterFloat (id, parameterName, plainRange, initialValue),
      guardedRange (keepingCurrentValue (juce::AudioParameterFloat::getNormalisableRange(), [this] { return get(); }))
{
}

// get() is converted to float so that the int parameter's current value can serve as a snapped
// value.
GuardedIntParameter::GuardedIntParameter (const juce::ParameterID& id, const juce::String& parameterName, int minimum,
                                          int maximum, int initialValue)
    : juce::AudioParameterInt (id, parameterName, minimum, maximum, initialValue),
      guardedRange (keepingCurrentValue (juce::AudioParameterInt::getNormalisableRange(), [this] { return (float) get(); }))
{
}

GuardedBoolParameter::GuardedBoolParameter (const juce::ParameterID& id, const juce::String& parameterName, bool initialValue)
    : juce::AudioParameterBool (id, parameterName, initialValue),
      guardedRange (keepingCurrentValue (juce::AudioParameterBool::getNormalisableRange(), [this] { return get() ? 1.0f : 0.0f; })),
      lastUsableValue (initialValue ? 1.0f : 0.0f)
{
}

void GuardedBoolParameter::valueChanged (bool)
{
    // JUCE stores the normalised value as it came; an unusable one is replaced at once by
    // the last usable value (which calls here again, with that value).
    auto& parameter = static_cast<juce::AudioProcessorParameter&> (*this);
    const auto normalised = parameter.getValue();
    // For example, a stored NaN leads to setValue (1.0). That change calls back here with 1.0,
    // which is usable, so the loop ends after one round.
    if (isUsableParameterValue (normalised))
        lastUsableValue.store (normalised, std::memory_order_relaxed);
    else
        parameter.setValue (lastUsableValue.load (std::memory_order_relaxed));
}

namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };
} // namespace

ParameterTreeRepair::ParameterTreeRepair (juce::AudioProcessorValueTreeState& parameterState) : state (parameterState)
{
    state.state.addListener (this);
}

ParameterTreeRepair::~ParameterTreeRepair()
{
    state.state.removeListener (this);
}

bool ParameterTreeRepair::rewrites (const juce::var& storedValue)
{
    // Finite values pass even when they lie outside the parameter's range.
    return ! isUsableParameterValue ((float) Service::UntrustedNumbers::toDouble (storedValue));
}

void ParameterTreeRepair::repair (juce::ValueTree& parameterTree)
{
    // Any type: a restore binds a parameter to every child naming it by "id", PARAM or not.
    if (parameterTree.getParent() != state.state || ! parameterTree.hasProperty (idProperty))
        return;

    // A child without a "value" property has nothing to repair.
    const auto* value = parameterTree.getPropertyPointer (valueProperty);
    if (value == nullptr || ! rewrites (*value))
        return;

    // Writing the value calls valueTreePropertyChanged again. The raw value is finite, so rewrites
    // returns false and the repair stops there.
    if (const auto* raw = state.getRawParameterValue (parameterTree[idProperty].toString()))
        parameterTree.setProperty (valueProperty, raw->load(), nullptr);
}

void ParameterTreeRepair::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property == valueProperty)
        repair (tree);
}

void ParameterTreeRepair::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)
{
    repair (child);
}

void ParameterTreeRepair::valueTreeRedirected (juce::ValueTree& tree)
{
    // The whole state tree has been replaced, so each child is checked once.
    for (auto child : tree)
        repair (child);
}
