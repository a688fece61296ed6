#pragma once

#include "standalone/SettingsFileFormat.h"

/** Which values of a settings file the standalone program can use, each checked before
    JUCE's standalone holder reads it with readers made for its own writing:

    - "filterState", the saved state: JUCE's base 64 sized by the digits before its dot
      ("-1." asked for every byte there is), here exactly as long as they say, and the
      block it holds through the first steps of the engine's restore (the door for
      outside XML; a state of this program);
    - "audioSetup", the audio device setup: a DEVICESETUP element through the door for
      outside XML, holding only what JUCE's device manager writes, with a sample rate,
      buffer size and channel lists a sound card can have, written again by JUCE's
      writer;
    - "shouldMuteInput": "1" or "0" (or "true", "false");
    - "windowX", "windowY": whole numbers of pixels a screen can have;
    - "lastStateFile": a path of a length a path can have.

    Any other name is refused too: the program writes no other. */
class SettingsValueChecks
{
public:
    /** The values the program can use; a problem for each value refused, naming it and
        why. Problems already in what was read are kept. */
    static SettingsFileContents check (const SettingsFileContents& read);

    static constexpr int maxTextLength = 4096;
    static constexpr double minSampleRate = 8000.0, maxSampleRate = 768000.0;
    static constexpr int minBufferSize = 16, maxBufferSize = 32768;
    static constexpr int maxChannels = 256;
    static constexpr int maxMidiInputs = 64;
    static constexpr int maxWindowPosition = 100000;
};
