#pragma once

// The engine's private cabinet hand-over, for the editor tests (one definition for the
// whole test binary).
#include "engine/EqAudioProcessor.h"

struct EqAudioProcessorTestAccess
{
    /** Takes the cabinet that waits for the audio thread, as its next block would: empty
        when nothing was staged since the last take. */
    static const dsp::ImpulseResponse* takeStagedIR (EqAudioProcessor& engine)
    {
        return engine.stagedIR.exchange (nullptr);
    }
};
