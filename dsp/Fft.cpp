#include "dsp/Fft.h"

#include <fftw3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

#if ZELVO_DSP_HAVE_FFTW_THREADS
extern "C" void fftwf_make_planner_thread_safe (void);
#endif

namespace dsp
{
namespace
{
    // FFTW's planner keeps global state: plan creation and destruction are serialised.
    std::mutex& plannerMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    void preparePlanner()
    {
        static std::once_flag once;
        std::call_once (once, [] {
           #if ZELVO_DSP_HAVE_FFTW_THREADS
            // Also protects plans made elsewhere in the process (JUCE's FFT) from ours.
            fftwf_make_planner_thread_safe();
           #endif
            // Measuring every size in full would hold up the first impulse response for
            // seconds; a short search per size finds nearly the same plans.
            fftwf_set_timelimit (0.01);
        });
    }

    struct PlanPair
    {
        fftwf_plan forward = nullptr, inverse = nullptr;
    };

    /** One pair of plans per size for the whole process, made at the first use of the size.
        Even with FFTW's wisdom at hand, making a plan takes a millisecond or more, and a
        convolver needs several: a cabinet built again for a new rate would pay that each
        time. Plans are only read when executed, so every transform of a size may share
        them, on any thread. Called with the planner locked. */
    PlanPair plansForSize (size_t size, size_t spectrumStride)
    {
        // Never destroyed: the plans live as long as the process and stay reachable
        // (a map torn down at exit would leave them to look leaked).
        static auto& plans = *new std::map<size_t, PlanPair>();
        if (const auto found = plans.find (size); found != plans.end())
            return found->second;

        AlignedFloats time (size), spectrum (2 * spectrumStride);
        float* real = spectrum.data();
        float* imaginary = spectrum.data() + spectrumStride;
        fftw_iodim dimension { static_cast<int> (size), 1, 1 };

        // Measured plans: found once per size and process.
        const unsigned flags = FFTW_MEASURE;
        PlanPair pair;
        pair.forward = fftwf_plan_guru_split_dft_r2c (1, &dimension, 0, nullptr, time.data(), real, imaginary, flags);
        pair.inverse = fftwf_plan_guru_split_dft_c2r (1, &dimension, 0, nullptr, real, imaginary, time.data(), flags | FFTW_DESTROY_INPUT);
        if (pair.forward == nullptr || pair.inverse == nullptr)
        {
            if (pair.forward != nullptr)
                fftwf_destroy_plan (pair.forward);
            if (pair.inverse != nullptr)
                fftwf_destroy_plan (pair.inverse);
            throw std::runtime_error ("RealFft: FFTW could not plan the transform");
        }
        plans[size] = pair;
        return pair;
    }
} // namespace

AlignedFloats::AlignedFloats (size_t size)
    : values (static_cast<float*> (fftwf_malloc (std::max<size_t> (size, 1) * sizeof (float)))), count (size)
{
    if (values == nullptr)
        throw std::bad_alloc();
    clear();
}

void AlignedFloats::clear() noexcept
{
    std::fill_n (values.get(), count, 0.0f);
}

void AlignedFloats::Free::operator() (float* pointer) const noexcept
{
    fftwf_free (pointer);
}

RealFft::RealFft (size_t size) : fftSize (size)
{
    if (size < 2 || (size & (size - 1)) != 0)
        throw std::invalid_argument ("RealFft: size must be a power of two");

    preparePlanner();

    std::lock_guard lock (plannerMutex());
    const auto plans = plansForSize (size, spectrumStride());
    forwardPlan = plans.forward;
    inversePlan = plans.inverse;
}

// The plans are shared and stay for the process.
RealFft::~RealFft() = default;

void RealFft::forward (const float* input, float* real, float* imaginary) const noexcept
{
    fftwf_execute_split_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (input), real, imaginary);
}

void RealFft::inverse (float* real, float* imaginary, float* output) const noexcept
{
    fftwf_execute_split_dft_c2r (static_cast<fftwf_plan> (inversePlan), real, imaginary, output);
}

} // namespace dsp
