#pragma once

#include <atomic>

/** What the tuner shows, published by the pitch detector on the audio thread and
    copied by the editor. Each field is atomic on its own; a copy may mix fields of two
    successive blocks, which the display tolerates. */
struct TunerReading
{
    std::atomic<bool> hasSignal { false };   // input at least 0.0015 RMS, or a note held
    std::atomic<bool> hasNote { false };     // a note is shown, fresh or held
    std::atomic<bool> isHolding { false };   // the note comes from an earlier analysis
    std::atomic<float> frequencyHz { 0.0f }; // 0 without a note
    std::atomic<int> midiNote { -1 };        // 0 to 127; -1 without a note
    std::atomic<float> cents { 0.0f };       // smoothed deviation from the note
    std::atomic<float> clarity { 0.0f };     // 0 to 1; 0 without a note
    std::atomic<float> level { 0.0f };       // smoothed RMS of the input, linear
    std::atomic<float> referenceHz { 440.0f };

    TunerReading() = default;
    TunerReading (const TunerReading& other) noexcept { *this = other; }

    TunerReading& operator= (const TunerReading& other) noexcept
    {
        constexpr auto relaxed = std::memory_order_relaxed;
        hasSignal.store (other.hasSignal.load (relaxed), relaxed);
        hasNote.store (other.hasNote.load (relaxed), relaxed);
        isHolding.store (other.isHolding.load (relaxed), relaxed);
        frequencyHz.store (other.frequencyHz.load (relaxed), relaxed);
        midiNote.store (other.midiNote.load (relaxed), relaxed);
        cents.store (other.cents.load (relaxed), relaxed);
        clarity.store (other.clarity.load (relaxed), relaxed);
        level.store (other.level.load (relaxed), relaxed);
        referenceHz.store (other.referenceHz.load (relaxed), relaxed);
        return *this;
    }
};
