#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace auralumen
{

/** The analyser's song section. */
enum class SongSection : std::uint8_t
{
    silence   = 0,
    intro     = 1,
    verse     = 2,
    buildup   = 3,
    chorus    = 4,
    drop      = 5,
    breakdown = 6,
    climax    = 7
};

/** "SILENCE" ... "CLIMAX", or "UNKNOWN" for any other value. */
juce::String getSectionName (SongSection section);

/** The analyser's published measurements, copied by value. */
struct AnalysisSnapshot
{
    float rms             = 0.0f;
    float peak            = 0.0f;
    float bass            = 0.0f;
    float mid             = 0.0f;
    float treble          = 0.0f;
    float spectralMotion  = 0.0f;
    float onset           = 0.0f;
    float stereoWidth     = 0.0f;
    float kickHit         = 0.0f;
    float snareHit        = 0.0f;
    float hatHit          = 0.0f;
    float vocal           = 0.0f;
    float harmonic        = 0.0f;
    float energy          = 0.0f;
    float dynamicRange    = 0.0f;
    float silence         = 1.0f;
    float buildup         = 0.0f;
    float drop            = 0.0f;
    float tempoBpm        = 120.0f;
    float tempoConfidence = 0.0f;
    SongSection section   = SongSection::silence;
    std::uint64_t updateCount = 0;

    static constexpr int numValues = 20;

    /** The twenty float fields in declaration order. */
    static constexpr float AnalysisSnapshot::* values[numValues] = {
        &AnalysisSnapshot::rms,          &AnalysisSnapshot::peak,          &AnalysisSnapshot::bass,
        &AnalysisSnapshot::mid,          &AnalysisSnapshot::treble,        &AnalysisSnapshot::spectralMotion,
        &AnalysisSnapshot::onset,        &AnalysisSnapshot::stereoWidth,   &AnalysisSnapshot::kickHit,
        &AnalysisSnapshot::snareHit,     &AnalysisSnapshot::hatHit,        &AnalysisSnapshot::vocal,
        &AnalysisSnapshot::harmonic,     &AnalysisSnapshot::energy,        &AnalysisSnapshot::dynamicRange,
        &AnalysisSnapshot::silence,      &AnalysisSnapshot::buildup,       &AnalysisSnapshot::drop,
        &AnalysisSnapshot::tempoBpm,     &AnalysisSnapshot::tempoConfidence
    };
};

/** 1 - exp(-dt / max(tau, 0.001)), in double precision, rounded to float. */
float smoothingCoefficient (double dt, double tau) noexcept;

/**
    Turns a stream of audio blocks into a smoothed description of the music and
    publishes it after every block.

    One thread writes (process, prepare, reset); any thread may call getSnapshot.
    The hand-over is a sequence lock: the counter is odd while a block is being
    published, and a reader retries until it copies between two equal even values.
    Nothing here allocates, locks or makes a system call.
*/
class AudioFeatureAnalyser
{
public:
    AudioFeatureAnalyser() noexcept;

    /** Stores max(rate, 1) (NaN gives 1) and resets. */
    void prepare (double newSampleRate) noexcept;

    /** Returns every field but the sample rate to its construction value. */
    void reset() noexcept;

    void process (const juce::AudioBuffer<float>& block) noexcept;
    void process (const juce::AudioBuffer<double>& block) noexcept;

    AnalysisSnapshot getSnapshot() const noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

private:
    template <typename SampleType>
    void processBlock (const juce::AudioBuffer<SampleType>& block) noexcept;

    void publish (const AnalysisSnapshot& values) noexcept;
    void storeValues (const AnalysisSnapshot& values) noexcept;

    // The published block. Each value is an atomic so that a reader racing the
    // writer reads whole values; the sequence counter decides which copy is kept.
    std::atomic<float> published[AnalysisSnapshot::numValues];
    std::atomic<std::uint8_t> publishedSection { 0 };
    // The counter value at the last reset: updateCount counts from there. The
    // counter itself only grows, so a reader can never mistake a reset for an
    // unchanged block.
    std::atomic<std::uint64_t> publishedBase { 0 };
    std::atomic<std::uint64_t> sequence { 0 };

    double sampleRate = 44100.0;
    double lowpass180 = 0.0, lowpass2600 = 0.0;

    float rmsEnvelope = 0, peakHold = 0, bassEnvelope = 0, midEnvelope = 0, trebleEnvelope = 0,
          fluxEnvelope = 0, widthEnvelope = 0, onsetHold = 0, previousRms = 0, previousBass = 0,
          previousMid = 0, previousTreble = 0, energyFast = 0, energySlow = 0,
          previousEnergySlow = 0, buildEnvelope = 0, dropHold = 0, previousOnset = 0;
    float silenceEnvelope = 1.0f;

    float trackedTempo = 120.0f, trackedConfidence = 0.0f;

    std::uint64_t samplesSeen = 0, lastBeatSample = 0;

    SongSection committedSection = SongSection::silence, candidateSection = SongSection::silence;
    std::int32_t candidateRun = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioFeatureAnalyser)
};

} // namespace auralumen
