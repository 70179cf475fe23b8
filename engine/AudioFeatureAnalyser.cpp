/*
 * Reduces each audio block to smoothed loudness, band, transient, stereo, energy, tempo and
 * section measures and hands them to readers through a sequence lock. processBlock averages the
 * channels to mono and splits it with two one-pole lowpasses into bass, mid and treble. It then
 * feeds attack/release followers and decaying peak holds whose state carries across blocks, and
 * publishes the result. publish surrounds the stores with an odd and an even counter step, and
 * getSnapshot keeps a copy only when the counter reads the same even value on both sides of it.
 * reset restores the state and republishes defaults inside the same bracket.
 */
#include "engine/AudioFeatureAnalyser.h"

#include <algorithm>
#include <cmath>

namespace auralumen
{

juce::String getSectionName (SongSection section)
{
    switch (section)
    {
        case SongSection::silence:   return "SILENCE";
        case SongSection::intro:     return "INTRO";
        case SongSection::verse:     return "VERSE";
        case SongSection::buildup:   return "BUILDUP";
        case SongSection::chorus:    return "CHORUS";
        case SongSection::drop:      return "DROP";
        case SongSection::breakdown: return "BREAKDOWN";
        case SongSection::climax:    return "CLIMAX";
        default:                     break;
    }
    // A value outside the eight named sections, for example one cast from a raw byte, falls
    // through to "UNKNOWN".
    return "UNKNOWN";
}

float smoothingCoefficient (double dt, double tau) noexcept
{
    // The 0.001 floor keeps a zero tau from dividing by zero. With dt 0.01 and tau 0.1 the result
    // is 1 - e^-0.1, about 0.095.
    return (float) (1.0 - std::exp (-dt / std::max (tau, 0.001)));
}

namespace
{
    inline float clamp01 (float x) noexcept { return std::min (std::max (x, 0.0f), 1.0f); }

    /** Moves an envelope toward a target with separate attack and release times. */
    inline void follow (float& envelope, float target, double dt, double attack, double release) noexcept
    {
        // A rising target uses the attack time and a falling one uses the release time. From 0
        // toward 1 with dt 0.01 and attack 0.018, k is about 0.43.
        const auto k = smoothingCoefficient (dt, target > envelope ? attack : release);
        envelope = envelope + k * (target - envelope);
    }

    /** A peak hold that decays with time constant c seconds. */
    inline void hold (float& held, float value, double dt, double c) noexcept
    {
        // The held value first decays by exp(-dt/c) and then takes any larger new value, so a peak
        // fades smoothly rather than dropping.
        held = std::max (held * std::exp ((float) (-dt / c)), value);
    }

    /** Non-finite input counts as silence so that no published value is poisoned. */
    template <typename SampleType>
    inline double finiteSample (SampleType s) noexcept
    {
        const auto d = (double) s;
        return std::isfinite (d) ? d : 0.0;
    }
}

AudioFeatureAnalyser::AudioFeatureAnalyser() noexcept
{
    // This store happens before any bracket, with the counter still at 0, so a first reader sees
    // the defaults with updateCount 0.
    storeValues (AnalysisSnapshot{});
}

void AudioFeatureAnalyser::prepare (double newSampleRate) noexcept
{
    // std::max would keep a NaN first argument; this form turns it into 1.
    sampleRate = newSampleRate >= 1.0 ? newSampleRate : 1.0;
    reset();
}

void AudioFeatureAnalyser::reset() noexcept
{
    lowpass180 = lowpass2600 = 0.0;

    rmsEnvelope = peakHold = bassEnvelope = midEnvelope = trebleEnvelope = 0.0f;
    fluxEnvelope = widthEnvelope = onsetHold = previousRms = previousBass = 0.0f;
    previousMid = previousTreble = energyFast = energySlow = 0.0f;
    previousEnergySlow = buildEnvelope = dropHold = previousOnset = 0.0f;
    silenceEnvelope = 1.0f;

    trackedTempo = 120.0f;
    trackedConfidence = 0.0f;
    samplesSeen = lastBeatSample = 0;
    committedSection = candidateSection = SongSection::silence;
    candidateRun = 0;

    // The defaults are published inside a bracket like any block, and the update
    // count restarts from the counter value at its end.
    const auto start = sequence.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    storeValues (AnalysisSnapshot{});
    // After the closing increment the counter is start + 2, so updateCount reads 0 at once and
    // grows by 1 with each publish.
    publishedBase.store (start + 2, std::memory_order_relaxed);
    sequence.fetch_add (1, std::memory_order_release);
}

void AudioFeatureAnalyser::storeValues (const AnalysisSnapshot& values) noexcept
{
    for (int i = 0; i < AnalysisSnapshot::numValues; ++i)
        published[i].store (values.*AnalysisSnapshot::values[i], std::memory_order_relaxed);

    publishedSection.store ((std::uint8_t) values.section, std::memory_order_relaxed);
}

void AudioFeatureAnalyser::publish (const AnalysisSnapshot& values) noexcept
{
    // The counter is odd from here until the final increment.
    sequence.fetch_add (1, std::memory_order_relaxed);
    // Keeps the value stores below from becoming visible before the odd counter.
    std::atomic_thread_fence (std::memory_order_release);
    storeValues (values);
    // This release pairs with the reader's acquire load, so a reader that sees the new even value
    // also sees these stores.
    sequence.fetch_add (1, std::memory_order_release);
}

AnalysisSnapshot AudioFeatureAnalyser::getSnapshot() const noexcept
{
    AnalysisSnapshot copy;

    for (;;)
    {
        const auto first = sequence.load (std::memory_order_acquire);

        // An odd value means a publish is in progress, so the reader spins until it ends.
        if ((first & 1u) != 0)
            continue;

        for (int i = 0; i < AnalysisSnapshot::numValues; ++i)
            copy.*AnalysisSnapshot::values[i] = published[i].load (std::memory_order_relaxed);

        copy.section = (SongSection) publishedSection.load (std::memory_order_relaxed);
        const auto base = publishedBase.load (std::memory_order_relaxed);

        // The copies above must be complete before the counter is checked again.
        std::atomic_thread_fence (std::memory_order_acquire);

        // An unchanged counter means no publish overlapped the copy. Otherwise the copy may be
        // mixed and is discarded.
        if (sequence.load (std::memory_order_relaxed) == first)
        {
            // Each publish adds 2. With base 2 and a counter of 8, three blocks have been
            // published since the reset.
            copy.updateCount = (first - base) >> 1;
            return copy;
        }
    }
}

void AudioFeatureAnalyser::process (const juce::AudioBuffer<float>& block) noexcept  { processBlock (block); }
void AudioFeatureAnalyser::process (const juce::AudioBuffer<double>& block) noexcept { processBlock (block); }

template <typename SampleType>
void AudioFeatureAnalyser::processBlock (const juce::AudioBuffer<SampleType>& block) noexcept
{
    const int numChannels = block.getNumChannels();
    const int numSamples = block.getNumSamples();

    // An empty block leaves every envelope unchanged and publishes nothing.
    if (numChannels < 1 || numSamples < 1)
        return;

    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    // These are one-pole lowpass coefficients. At 48 kHz, a180 = exp(-2π·180/48000) ≈ 0.977, so
    // each sample moves the filter about 2.3% toward the input.
    const double a180 = std::exp (-(twoPi * 180.0) / sampleRate);
    const double a2600 = std::exp (-(twoPi * 2600.0) / sampleRate);

    double sumMono = 0, sumBass = 0, sumMid = 0, sumTreble = 0, sumSide = 0;
    double blockPeak = 0;
    const bool hasSide = numChannels >= 2;
    const SampleType* const* channels = block.getArrayOfReadPointers();

    for (int i = 0; i < numSamples; ++i)
    {
        double sum = 0;
        for (int c = 0; c < numChannels; ++c)
            sum += finiteSample (channels[c][i]);

        const double mono = sum / (double) numChannels;
        lowpass180 += (mono - lowpass180) * (1.0 - a180);
        lowpass2600 += (mono - lowpass2600) * (1.0 - a2600);

        sumMono += mono * mono;
        sumBass += lowpass180 * lowpass180;
        // Mid is the part between the two lowpasses and treble is whatever lies above 2600 Hz, so
        // the three bands add back up to the mono signal.
        const double midBand = lowpass2600 - lowpass180;
        sumMid += midBand * midBand;
        const double trebleBand = mono - lowpass2600;
        sumTreble += trebleBand * trebleBand;

        blockPeak = std::max (blockPeak, std::abs (mono));

        if (hasSide)
        {
            // Side uses only the first two channels, while mono averages all of them.
            const double side = (finiteSample (channels[0][i]) - finiteSample (channels[1][i])) * 0.5;
            sumSide += side * side;
        }
    }

    const double n = (double) numSamples;
    const float rms = (float) std::sqrt (sumMono / n);
    const float sideRms = hasSide ? (float) std::sqrt (sumSide / n) : 0.0f;
    const float bassRms = (float) std::sqrt (sumBass / n);
    const float midRms = (float) std::sqrt (sumMid / n);
    const float trebleRms = (float) std::sqrt (sumTreble / n);
    const float peakValue = (float) blockPeak;

    // Fixed gains and a clamp bring each level into 0..1: an RMS of 0.3 gives 0.54, and anything
    // from about 0.56 up gives 1.
    const float rmsLevel = clamp01 (rms * 1.8f);
    const float bassLevel = clamp01 (bassRms * 2.8f);
    const float midLevel = clamp01 (midRms * 3.2f);
    const float trebleLevel = clamp01 (trebleRms * 4.5f);

    // The ratio stays in 0..1, and the 0.0001 floor keeps digital silence from dividing by zero.
    const float width = sideRms / std::max (sideRms + rms, 0.0001f);
    // Only rises in band level since the previous block count, so a steady or falling spectrum
    // gives no flux.
    const float flux = std::max (midLevel - previousMid, 0.0f)
                     + std::max (bassLevel - previousBass, 0.0f)
                     + std::max (trebleLevel - previousTreble, 0.0f);
    const float onsetRaw = std::max (rms - previousRms, 0.0f) * 9.0f
                         + flux * 0.72f
                         + std::max (peakValue - 1.5f * previousRms, 0.0f) * 0.38f;

    // Block length in seconds: 512 samples at 48 kHz gives about 0.0107.
    const double dt = n / sampleRate;

    follow (rmsEnvelope, rmsLevel, dt, 0.018, 0.18);
    hold (peakHold, peakValue, dt, 0.22);
    follow (bassEnvelope, bassLevel, dt, 0.025, 0.22);
    follow (midEnvelope, midLevel, dt, 0.03, 0.18);
    follow (trebleEnvelope, trebleLevel, dt, 0.012, 0.12);
    follow (fluxEnvelope, clamp01 (flux * 2.4f), dt, 0.01, 0.15);
    follow (widthEnvelope, clamp01 (width * 1.65f), dt, 0.05, 0.28);
    const float onset = clamp01 (onsetRaw);
    hold (onsetHold, onset, dt, 0.105);

    // The shares b, m and t sum to about 1, and the floor keeps silence from dividing by zero.
    const float bandSum = std::max (bassLevel + midLevel + trebleLevel, 0.001f);
    const float b = bassLevel / bandSum, m = midLevel / bandSum, t = trebleLevel / bandSum;

    const float kick = clamp01 ((b * 1.25f + 0.3f) * onset + std::max (bassLevel - previousBass, 0.0f) * 0.8f);
    const float snare = clamp01 ((m * 1.05f + t * 0.28f) * onset * (1.15f - b * 0.45f));
    const float hat = clamp01 ((flux * 0.9f + onset * 0.45f) * (t * 1.4f + 0.2f));
    // fluxEnvelope already includes this block's update.
    const float harmonic = clamp01 ((trebleLevel * 0.22f + midLevel * 0.78f) * (1.0f - fluxEnvelope * 0.62f) * 1.35f);
    const float vocal = clamp01 ((1.0f - onset * 0.38f) * ((harmonic * 0.72f + 0.45f) * midLevel));
    const float energyIn = clamp01 (bassLevel * 0.24f + rmsLevel * 0.42f + midLevel * 0.22f + trebleLevel * 0.12f);

    follow (energyFast, energyIn, dt, 0.045, 0.19);
    follow (energySlow, energyIn, dt, 0.65, 1.8);

    const float gap = energyFast - energySlow;
    // Slope is the change in energySlow per second since the previous block, and only a rise feeds
    // the build envelope.
    const float slope = (energySlow - previousEnergySlow) / (float) std::max (dt, 0.001);

    follow (buildEnvelope, clamp01 (std::max (slope, 0.0f) * 4.5f + std::max (gap, 0.0f) * 0.9f + trebleLevel * 0.12f),
            dt, 0.1, 0.85);

    const float dropIn = clamp01 ((std::max (gap, 0.0f) * 2.8f + 0.35f) * kick + buildEnvelope * onset * 0.72f);
    hold (dropHold, dropIn, dt, 0.24);
    // A strong drop input cuts the build envelope to 35%, so the buildup rule at 0.42 needs a
    // fresh rise before it wins again.
    if (dropIn > 0.52f)
        buildEnvelope *= 0.35f;

    const float dynamicRange = clamp01 (std::abs (gap) * 3.2f + onsetHold * 0.18f);

    // The silence envelope heads to 1 only while energyIn is below 0.018, rising over 0.22 s and
    // falling over 0.08 s, so sound ends silence faster than quiet starts it.
    follow (silenceEnvelope, energyIn < 0.018f ? 1.0f : 0.0f, dt, 0.22, 0.08);

    samplesSeen += (std::uint64_t) numSamples;

    // Beat tracker: an onset crossing 0.48 upwards is a beat.
    if (onset > 0.48f && previousOnset <= 0.48f)
    {
        // A value of 0 means no beat has been seen yet. samplesSeen is already advanced past this
        // block, so a recorded beat position is never 0.
        if (lastBeatSample != 0)
        {
            // Beats are timed at block ends, so the interval has block resolution.
            const double interval = (double) (samplesSeen - lastBeatSample) / sampleRate;

            // Intervals from 0.24 to 1.85 s cover about 250 down to 32 BPM before folding. For
            // example, 1.0 s gives 60, which folds to 120, and 0.25 s gives 240, which also folds
            // to 120.
            if (interval >= 0.24 && interval <= 1.85)
            {
                float bpm = (float) (60.0 / interval);
                while (bpm < 70.0f) bpm *= 2.0f;
                while (bpm > 180.0f) bpm *= 0.5f;

                const float rel = std::abs (bpm - trackedTempo) / std::max (trackedTempo, 1.0f);
                // Below 0.15 confidence the tempo jumps straight to the new estimate. After that,
                // a beat within 12% moves it 22% of the way and an outlier moves it 6%.
                const float rate = trackedConfidence < 0.15f ? 1.0f : (rel < 0.12f ? 0.22f : 0.06f);
                trackedTempo += (bpm - trackedTempo) * rate;
                trackedConfidence = clamp01 (rel < 0.12f ? trackedConfidence + 0.12f : trackedConfidence - 0.08f);
            }
        }

        lastBeatSample = samplesSeen;
    }
    else
    {
        // Only blocks without a beat crossing decay the confidence, with an 18 s time constant.
        trackedConfidence *= std::exp ((float) (-dt / 18.0));
    }

    previousOnset = onset;

    // Section proposal: the first rule that holds wins.
    SongSection candidate;
    // Order matters, because drop and buildup are checked before any energy rule. Low energy
    // counts as intro in the first 10 seconds of samples since the reset and as breakdown after
    // that.
    if (silenceEnvelope > 0.82f)          candidate = SongSection::silence;
    else if (dropHold > 0.54f)            candidate = SongSection::drop;
    else if (buildEnvelope > 0.42f)       candidate = SongSection::buildup;
    else if (energyFast < 0.17f)          candidate = samplesSeen < (std::uint64_t) (sampleRate * 10.0) ? SongSection::intro
                                                                                                          : SongSection::breakdown;
    else if (energyFast > 0.78f)          candidate = SongSection::climax;
    else if (energyFast > 0.52f)          candidate = SongSection::chorus;
    else                                  candidate = vocal > 0.26f ? SongSection::verse : SongSection::intro;

    if (candidate == candidateSection)
    {
        ++candidateRun;
    }
    else
    {
        candidateSection = candidate;
        candidateRun = 1;
    }

    // Silence and drop commit at once. Every other section must be proposed for 8 blocks in a row,
    // about 85 ms with 512-sample blocks at 48 kHz.
    if (candidate == SongSection::silence || candidate == SongSection::drop || candidateRun >= 8)
        committedSection = candidate;

    // These are saved only after every use above, so the next block compares against this one.
    previousRms = rms;
    previousBass = bassLevel;
    previousMid = midLevel;
    previousTreble = trebleLevel;
    previousEnergySlow = energySlow;

    AnalysisSnapshot out;
    out.rms = rmsEnvelope;
    // peakHold itself is never clamped, because peakValue can exceed 1, so only the published copy
    // is clamped.
    out.peak = clamp01 (peakHold);
    out.bass = bassEnvelope;
    out.mid = midEnvelope;
    out.treble = trebleEnvelope;
    out.spectralMotion = fluxEnvelope;
    out.onset = onsetHold;
    out.stereoWidth = widthEnvelope;
    out.kickHit = kick;
    out.snareHit = snare;
    out.hatHit = hat;
    out.vocal = vocal;
    out.harmonic = harmonic;
    out.energy = energyFast;
    out.dynamicRange = dynamicRange;
    out.silence = silenceEnvelope;
    out.buildup = buildEnvelope;
    out.drop = dropHold;
    out.tempoBpm = trackedTempo;
    out.tempoConfidence = trackedConfidence;
    out.section = committedSection;
    publish (out);
}

} // namespace auralumen
