#include "patch/TrackingFiltersKernel.h"

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VORNASK_TRACKING_PAIRS 1
#else
 #define VORNASK_TRACKING_PAIRS 0
#endif

namespace Zarvo
{

using Cascade = BiquadCascade<TrackingFiltersTopology>;

#if VORNASK_TRACKING_PAIRS

namespace
{
    enum { a = 0, b = 1, c = 2, d = 3, e = 4, f = 5 };

    // The pairs below rest on this wiring: each pair's inputs come from the step before.
    constexpr bool wiredAsPaired (const FilterSectionLayout* s) noexcept
    {
        return s[a].source < 0 && s[b].source == a && s[c].source == b && s[e].source == b
            && s[d].source == c && s[f].source == e && s[d].output == 0 && s[f].output == 1
            && s[a].output < 0 && s[b].output < 0 && s[c].output < 0 && s[e].output < 0;
    }

    static_assert (std::size (trackingFiltersSections) == 6 && wiredAsPaired (trackingFiltersSections),
                   "the paired kernel computes the tracking filters' wiring only");

    /** Two sections side by side, lane 0 and lane 1. */
    struct SectionPair
    {
        __m128d b0, b1, b2, a1, a2;
        __m128d x1, x2, y1, y2;

        SectionPair (const Cascade::Work& w, int lo, int hi) noexcept
            : b0 (_mm_set_pd (w.c[hi].b0, w.c[lo].b0)), b1 (_mm_set_pd (w.c[hi].b1, w.c[lo].b1)),
              b2 (_mm_set_pd (w.c[hi].b2, w.c[lo].b2)), a1 (_mm_set_pd (w.c[hi].a1, w.c[lo].a1)),
              a2 (_mm_set_pd (w.c[hi].a2, w.c[lo].a2)),
              x1 (_mm_set_pd (w.s[hi].x1, w.s[lo].x1)), x2 (_mm_set_pd (w.s[hi].x2, w.s[lo].x2)),
              y1 (_mm_set_pd (w.s[hi].y1, w.s[lo].y1)), y2 (_mm_set_pd (w.s[hi].y2, w.s[lo].y2))
        {
        }

        // The same expression as BiquadStage::tick, lane by lane.
        inline __m128d tick (__m128d x) noexcept
        {
            __m128d y = _mm_mul_pd (b0, x);
            y = _mm_add_pd (y, _mm_mul_pd (b1, x1));
            y = _mm_add_pd (y, _mm_mul_pd (b2, x2));
            y = _mm_sub_pd (y, _mm_mul_pd (a1, y1));
            y = _mm_sub_pd (y, _mm_mul_pd (a2, y2));
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }

        void storeInto (Cascade::Work& w, int lo, int hi) const noexcept
        {
            _mm_storel_pd (&w.s[lo].x1, x1);  _mm_storeh_pd (&w.s[hi].x1, x1);
            _mm_storel_pd (&w.s[lo].x2, x2);  _mm_storeh_pd (&w.s[hi].x2, x2);
            _mm_storel_pd (&w.s[lo].y1, y1);  _mm_storeh_pd (&w.s[hi].y1, y1);
            _mm_storel_pd (&w.s[lo].y2, y2);  _mm_storeh_pd (&w.s[hi].y2, y2);
        }
    };

    /** The block's input as it is, step by step. */
    struct PlainInput
    {
        const double* input;

        double at (std::size_t i) noexcept       { return input[i]; }
        double steady (std::size_t i) noexcept   { return input[i]; }
        void endSteady (std::size_t) noexcept    {}
        const double* signal() const noexcept    { return input; }
    };

    /** A single section ahead of the tracking filters, in the same step as section A
        takes its result: its recurrence then overlaps theirs. Its result times the
        gain is written out and is what A filters. */
    template <bool inputKept>
    struct SectionAhead
    {
        BiquadStage::State s;
        BiquadCoefficients c;
        const double* input;
        double gain;
        double* output;

        double at (std::size_t i) noexcept
        {
            const double y = gain * BiquadStage::tick (s, c, input[i]);
            output[i] = y;
            return y;
        }

        /** Past the first samples, and while no output overwrites the input, the
            section's last two inputs are still in the input buffer: read from there
            they hold no registers, which the six sections behind it need. */
        double steady (std::size_t i) noexcept
        {
            if constexpr (! inputKept)
                return at (i);

            BiquadStage::State t { input[i - 1], input[i - 2], s.y1, s.y2 };
            const double y = gain * BiquadStage::tick (t, c, input[i]);
            s.y1 = t.y1;
            s.y2 = t.y2;
            output[i] = y;
            return y;
        }

        void endSteady (std::size_t i) noexcept
        {
            if constexpr (inputKept)
            {
                s.x1 = input[i - 1];
                s.x2 = input[i - 2];
            }
        }

        const double* signal() const noexcept  { return output; }
    };

    template <typename Front>
    void runPaired (BiquadStage::State* const* states, const BiquadCoefficients* coefficients, Front& front,
                    double* const* outputs, std::size_t n) noexcept
    {
        constexpr std::size_t lag = Cascade::maxDepth();   // 3: D and F run three samples behind A

        Cascade::Work w;
        for (std::size_t k = 0; k < Cascade::numSections; ++k)
        {
            w.s[k] = *states[k];
            w.c[k] = coefficients[k];
            w.last[k] = 0.0;
        }

        // Ramp-up: the first samples of the later sections are not there yet.
        const std::size_t rampUpEnd = lag < n ? lag : n;
        std::size_t i = 0;
        for (; i < rampUpEnd; ++i)
        {
            front.at (i);
            Cascade::step<true> (w, front.signal(), outputs, i, n);
        }

        if (i < n)
        {
            SectionPair ab (w, a, b), ce (w, c, e), df (w, d, f);
            __m128d lastAB = _mm_set_pd (w.last[b], w.last[a]);
            __m128d lastCE = _mm_set_pd (w.last[e], w.last[c]);
            __m128d yDF = _mm_setzero_pd();

            double* out0 = outputs[0];
            double* out1 = outputs[1];

            for (; i < n; ++i)
            {
                // All three inputs come from the step before, so the pairs do not wait for each other.
                const __m128d inAB = _mm_unpacklo_pd (_mm_set_sd (front.steady (i)), lastAB);   // (x, A)
                const __m128d inCE = _mm_unpackhi_pd (lastAB, lastAB);                      // (B, B)
                const __m128d inDF = lastCE;                                                 // (C, E)

                lastAB = ab.tick (inAB);
                lastCE = ce.tick (inCE);
                yDF = df.tick (inDF);

                _mm_storel_pd (out0 + (i - lag), yDF);
                _mm_storeh_pd (out1 + (i - lag), yDF);
            }

            front.endSteady (i);
            ab.storeInto (w, a, b);
            ce.storeInto (w, c, e);
            df.storeInto (w, d, f);
            _mm_storel_pd (&w.last[a], lastAB);  _mm_storeh_pd (&w.last[b], lastAB);
            _mm_storel_pd (&w.last[c], lastCE);  _mm_storeh_pd (&w.last[e], lastCE);
            _mm_storel_pd (&w.last[d], yDF);     _mm_storeh_pd (&w.last[f], yDF);
        }

        // Ramp-down: the later sections finish the block's last samples.
        for (; i < n + lag; ++i)
            Cascade::step<true> (w, front.signal(), outputs, i, n);

        for (std::size_t k = 0; k < Cascade::numSections; ++k)
            *states[k] = w.s[k];
    }
}

void TrackingFiltersKernel::run (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                                 const double* input, double* const* outputs, std::size_t n) noexcept
{
    PlainInput front { input };
    runPaired (states, coefficients, front, outputs, n);
}

void SectionAndTrackingFiltersKernel::run (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                                           const double* input, double gain, double* const* outputs,
                                           std::size_t n) noexcept
{
    if (n == 0)
        return;

    const auto from = reinterpret_cast<std::uintptr_t> (input);
    const auto to = reinterpret_cast<std::uintptr_t> (outputs[0]);
    const std::size_t bytes = n * sizeof (double);

    if (to + bytes <= from || from + bytes <= to)
    {
        SectionAhead<true> front { *states[0], coefficients[0], input, gain, outputs[0] };
        runPaired (states + 1, coefficients + 1, front, outputs + 1, n);
        *states[0] = front.s;
    }
    else
    {
        SectionAhead<false> front { *states[0], coefficients[0], input, gain, outputs[0] };
        runPaired (states + 1, coefficients + 1, front, outputs + 1, n);
        *states[0] = front.s;
    }
}

#else

void TrackingFiltersKernel::run (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                                 const double* input, double* const* outputs, std::size_t n) noexcept
{
    Cascade::run (states, coefficients, input, outputs, n);
}

namespace
{
    /** The tracking filters' wiring behind one more section, which fills output 0. */
    template <typename = std::make_index_sequence<std::size (trackingFiltersSections)>>
    struct SectionAheadTopology;

    template <std::size_t... K>
    struct SectionAheadTopology<std::index_sequence<K...>>
    {
        static constexpr std::size_t numSections = 1 + sizeof... (K);
        static constexpr int source[numSections] = { -1, 1 + trackingFiltersSections[K].source... };
        static constexpr int output[numSections] = {
            0, (trackingFiltersSections[K].output < 0 ? -1 : 1 + trackingFiltersSections[K].output)...
        };
        static constexpr int scaled = 0;
    };
}

void SectionAndTrackingFiltersKernel::run (BiquadStage::State* const* states, const BiquadCoefficients* coefficients,
                                           const double* input, double gain, double* const* outputs,
                                           std::size_t n) noexcept
{
    BiquadCascade<SectionAheadTopology<>>::runScaled (states, coefficients, input, gain, outputs, n);
}

#endif

} // namespace Zarvo
