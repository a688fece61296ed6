/*
 * Gives the tests reference access to the central control area's private members: the mode buttons
 * and their array, the three rotary knobs, the display and gain labels, the preset panel and the
 * cabinet selection controls. Each accessor is a static function that takes the area by reference
 * and returns a reference into it, so a returned reference is only usable while that area exists.
 * centralComponentsOf reaches the area inside an open editor and is defined once, in the editor
 * window tests.
 */
#pragma once

// The central control area's private controls, for the tests of its modes, slots and
// cabinet controls (one definition for the whole test binary).
#include "editor/CentralComponents.h"
#include "editor/EqAudioProcessorEditor.h"

struct CentralComponentsTestAccess
{
    static CustomButton& gainButton (CentralComponents& c) { return c.gainButton; }
    static CustomButton& gateButton (CentralComponents& c) { return c.gateButton; }
    static CustomButton& eqButton (CentralComponents& c) { return c.eqButton; }
    static CustomButton& irButton (CentralComponents& c) { return c.irButton; }
    static CustomButton& reverbButton (CentralComponents& c) { return c.reverbButton; }
    // Returns the array itself rather than a copy, so a test sees the same button pointers the
    // area iterates over.
    static juce::Array<CustomButton*>& modeButtons (CentralComponents& c) { return c.modeButtons; }

    static CustomRotarySlider& mainKnob (CentralComponents& c) { return c.mainKnob; }
    static CustomRotarySlider& inputGainKnob (CentralComponents& c) { return c.inputGainKnob; }
    static CustomRotarySlider& outputGainKnob (CentralComponents& c) { return c.outputGainKnob; }

    // The accessor names drop the display prefix of the members they return.
    static juce::Label& titleLabel (CentralComponents& c) { return c.displayTitleLabel; }
    static juce::Label& valueLabel (CentralComponents& c) { return c.displayValueLabel; }
    static juce::Label& inputGainLabel (CentralComponents& c) { return c.inputGainLabel; }
    static juce::Label& outputGainLabel (CentralComponents& c) { return c.outputGainLabel; }

    static Gui::PresetPanel& presetPanel (CentralComponents& c) { return c.presetPanel; }

    static juce::TextButton& nextIRButton (CentralComponents& c) { return c.nextIRButton; }
    static juce::TextButton& previousIRButton (CentralComponents& c) { return c.previousIRButton; }
    static juce::TextButton& customIRButton (CentralComponents& c) { return c.customIRButton; }
    // Both lists are held through pointers and dereferenced here, so the area must have created
    // them before a test calls these.
    static juce::ComboBox& factoryIRList (CentralComponents& c) { return *c.factoryIRList; }
    static juce::ComboBox& customIRList (CentralComponents& c) { return *c.customIRList; }

    /** Clicks as the user would: through the button's onClick. */
    static void click (juce::Button& button) { button.onClick(); }
};

/** The central area inside an open editor. */
CentralComponents& centralComponentsOf (EqAudioProcessorEditor& editor);
