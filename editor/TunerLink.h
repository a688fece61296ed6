#pragma once

#include "editor/TunerPanel.h"
#include "engine/EqAudioProcessor.h"

/** The editor's side of the tuner: the engine flags its buttons write and the copy of
    the engine's reading into the panel. Message thread. */
namespace TunerLink
{
/** Opens or closes the engine's tuner. The output is muted exactly while the pitch is
    analysed, so muted is written first on opening and on closing alike. */
void setOpen (EqAudioProcessor& engine, bool open);

/** Stores a reference pitch unchanged; the audio thread hands it to the pitch detector. */
void setReference (EqAudioProcessor& engine, float hz);

/** One timer tick while the panel is shown: copies the reading and the reference into
    the panel, rewrites the reference label unless the user is editing it, repaints. */
void refreshPanel (TunerPanel& panel, const EqAudioProcessor& engine);
} // namespace TunerLink
