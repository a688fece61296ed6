#include "dsp/WindowedSinc.h"

#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>

namespace dsp
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    double besselI0 (double x)
    {
        // Power series; converges quickly for the arguments a Kaiser window needs (< 30).
        double sum = 1.0, term = 1.0;
        const double quarterSquare = x * x / 4.0;
        for (int k = 1; k < 200; ++k)
        {
            term *= quarterSquare / (static_cast<double> (k) * k);
            sum += term;
            if (term < sum * 1.0e-17)
                break;
        }
        return sum;
    }
} // namespace

WindowedSinc WindowedSinc::design (double inputRate, double passbandHz, double stopbandHz, double attenuationDb)
{
    if (! (inputRate > 0.0 && passbandHz > 0.0 && stopbandHz > passbandHz))
        throw std::invalid_argument ("WindowedSinc: invalid band edges");

    WindowedSinc kernel;
    kernel.cutoff = 0.5 * (passbandHz + stopbandHz) / inputRate;

    // Kaiser (1974): length and shape for a given attenuation and transition width.
    const double transition = 2.0 * pi * (stopbandHz - passbandHz) / inputRate;
    const double length = (attenuationDb - 7.95) / (2.285 * transition);
    kernel.halfTaps = std::max (1, static_cast<int> (std::ceil (length / 2.0)));
    kernel.beta = attenuationDb > 50.0 ? 0.1102 * (attenuationDb - 8.7)
                                       : 0.5842 * std::pow (attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);
    return kernel;
}

namespace
{
    /** The kernel at offset, given the window's normalisation I0(beta): a table takes it
        once instead of at every tap (the same values, at half the cost). */
    double kernelValue (const WindowedSinc& kernel, double offset, double windowNormalisation) noexcept
    {
        const double half = static_cast<double> (kernel.halfTaps);
        const double ratio = offset / half;
        if (ratio <= -1.0 || ratio >= 1.0)
            return 0.0;

        const double cutoff = kernel.cutoff;
        const double x = 2.0 * cutoff * offset;
        const double sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
        const double window = besselI0 (kernel.beta * std::sqrt (1.0 - ratio * ratio)) / windowNormalisation;
        return 2.0 * cutoff * sinc * window;
    }
} // namespace

double WindowedSinc::operator() (double offset) const noexcept
{
    return kernelValue (*this, offset, besselI0 (beta));
}

namespace
{
    std::vector<double> computePolyphaseTable (const WindowedSinc& kernel, int up)
    {
        const int taps = 2 * kernel.halfTaps;
        std::vector<double> table (static_cast<size_t> (up) * static_cast<size_t> (taps));
        const double windowNormalisation = besselI0 (kernel.beta);
        for (int p = 0; p < up; ++p)
        {
            double* row = table.data() + static_cast<size_t> (p) * static_cast<size_t> (taps);
            double sum = 0.0;
            for (int t = 0; t < taps; ++t)
            {
                row[t] = kernelValue (kernel, static_cast<double> (p) / up + kernel.halfTaps - 1 - t, windowNormalisation);
                sum += row[t];
            }
            for (int t = 0; t < taps; ++t)
                row[t] /= sum;
        }
        return table;
    }
} // namespace

std::vector<double> makePolyphaseTable (const WindowedSinc& kernel, int up)
{
    // A table costs two Bessel series per tap (milliseconds for a few hundred phases), and
    // a process uses few distinct ones: every prepare step at the same rates, every
    // cabinet of a folder recorded at one rate. The last few are kept.
    struct Cached
    {
        double cutoff, beta;
        int halfTaps, up;
        std::shared_ptr<const std::vector<double>> table;
    };
    constexpr size_t maxCached = 8;
    static std::mutex mutex;
    static std::deque<Cached> cache;

    {
        std::lock_guard lock (mutex);
        for (auto entry = cache.begin(); entry != cache.end(); ++entry)
            if (entry->cutoff == kernel.cutoff && entry->beta == kernel.beta && entry->halfTaps == kernel.halfTaps && entry->up == up)
            {
                auto found = *entry;
                cache.erase (entry);
                cache.push_front (found);
                return *found.table;
            }
    }

    auto table = std::make_shared<const std::vector<double>> (computePolyphaseTable (kernel, up));
    std::lock_guard lock (mutex);
    cache.push_front ({ kernel.cutoff, kernel.beta, kernel.halfTaps, up, table });
    if (cache.size() > maxCached)
        cache.pop_back();
    return *table;
}

RateRatio RateRatio::between (double from, double to, int64_t maxTerm)
{
    if (! (from > 0.0 && to > 0.0))
        throw std::invalid_argument ("RateRatio: rates must be positive");

    if (from == std::floor (from) && to == std::floor (to) && from < 9.0e15 && to < 9.0e15)
    {
        const auto a = static_cast<int64_t> (to), b = static_cast<int64_t> (from);
        const int64_t divisor = std::gcd (a, b);
        if (a / divisor <= maxTerm && b / divisor <= maxTerm)
            return { a / divisor, b / divisor };
    }

    // Continued fraction convergents of to / from, kept while both terms stay in range.
    const double target = to / from;
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double rest = target;
    RateRatio best { std::max<int64_t> (1, std::llround (target)), 1 };
    for (int i = 0; i < 64; ++i)
    {
        const double whole = std::floor (rest);
        const auto a = static_cast<int64_t> (whole);
        const int64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
        if (p2 > maxTerm || q2 > maxTerm || p2 <= 0)
            break;
        best = { p2, q2 };
        p0 = p1; q0 = q1; p1 = p2; q1 = q2;
        const double fraction = rest - whole;
        if (fraction < 1.0e-12)
            break;
        rest = 1.0 / fraction;
    }
    return best;
}

} // namespace dsp
