#pragma once

#include "engine/AudioFeatureAnalyser.h"
#include "engine/LoadedAudioClip.h"
#include "engine/VisualControls.h"
#include "engine/VisualSession.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>

/** Tempo, beat position, time signature and play state, copied by value. */
struct TransportSnapshot
{
    double bpm = 120.0;
    double ppqPosition = 0.0;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    bool isPlaying = false;
    bool hasTransport = false;

    /** Playback time: the clip clock's seconds, or the host's time where it gives one. Unlike the
        beat position divided by the current tempo, it does not move when the tempo changes. */
    double timeInSeconds = 0.0;
    bool hasTimeInSeconds = false;
};

/**
    The audio processor that both the standalone application and the VST3 plug-in
    create. It passes the audio through (or, in the standalone application, replaces
    it with a loaded clip), analyses every block and keeps the transport that the
    editor reads.
*/
class AuralumenAudioProcessor : public juce::AudioProcessor
{
public:
    AuralumenAudioProcessor();

    /** A processor with other parameters than the usual fourteen (tests leave some out). */
    explicit AuralumenAudioProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout);

    ~AuralumenAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static const juce::StringArray& getStyleNames();
    juce::String getCurrentStyleName() const;
    auralumen::VisualControls getVisualControls() const;
    float rawParameterValue (const juce::String& parameterId) const;

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }
    const juce::AudioProcessorValueTreeState& getParameters() const noexcept { return parameters; }

    //==============================================================================
    TransportSnapshot getTransportSnapshot() const noexcept;
    auralumen::AnalysisSnapshot getAnalysisSnapshot() const noexcept { return analyser.getSnapshot(); }

    //==============================================================================
    /** Seed of the initial plan and first value of nextSeed. */
    static constexpr std::uint64_t initialSeed = 0x415552414C554D45ull;

    /** Replaces the current plan. This and every other change of the plan, of a scene's lock
        or of the seed counter tells the host that the stored state has changed, except a
        restore of the state. */
    void installPlan (auralumen::VisualSession session);

    /** A copy of the plan whose controls and style are the current parameter values. */
    auralumen::VisualSession getPlanSnapshot() const;

    /** A fresh 128-beat plan from the next seed, the current controls and style. */
    void newPlan();

    /** A new plan over the current one's length and prompts, keeping its locked scenes. */
    void regeneratePlan();

    /** Chooses a style from keywords in the main prompt and builds a plan seeded by both prompts.
        An empty main prompt changes nothing. */
    void applyDirectorPrompt (const juce::String& mainPrompt, const juce::String& negativePrompt);

    /** A main prompt suggested by the current analysis of the music. */
    juce::String describeAnalysisForPrompt() const;

    /** The locked flag of the scene under the playhead (folded into the plan's length). */
    bool isSceneLockedAtPlayhead() const;

    /** Locks or unlocks the scene under the playhead (folded into the plan's length). */
    void setSceneLockAtPlayhead (bool locked);

    /** The locked flag of the scene at a beat position (folded into the plan's length). */
    bool isSceneLockedAt (double beat) const;

    /** Locks or unlocks the scene at a beat position (folded into the plan's length). */
    void setSceneLockAt (double beat, bool locked);

    /** The style the current plan was made for; a snapshot carries the parameter's instead. */
    juce::String getPlanStyle() const;

    juce::Result loadSessionFile (const juce::File& file);
    juce::Result saveSessionFile (const juce::File& file) const;

    /** Incremented on every change of the plan or of a scene's lock. */
    std::uint64_t getPlanRevision() const noexcept { return planRevision.load(); }

    /** The seed that the next generated plan will use. */
    std::uint64_t getNextSeed() const noexcept { return nextSeed.load(); }

    /** True once a decoded clip has been published, also after it has played to its end. */
    bool hasStandaloneAudio() const noexcept { return currentClip.load (std::memory_order_acquire) != nullptr; }

    /** Hands a completely decoded clip to the audio path, which plays it from its start.
        The clip it replaces is freed once the audio thread has stopped reading it. */
    void publishClip (std::unique_ptr<auralumen::LoadedAudioClip> clip);

    /** Stops playback and frees the current clip once the audio thread has left it. */
    void clearCurrentClip();

    /** Standalone application only: checks the file, stops the current clip and decodes the
        file on the pool, after which it plays from its start. Success means the decode has
        been queued; a failure that comes later is kept for takeStandaloneAudioError. */
    juce::Result loadStandaloneAudio (const juce::File& file);

    /** The message of the latest load that failed after loadStandaloneAudio had returned
        success, handed out once; empty when there is none. */
    juce::String takeStandaloneAudioError();

    /** Clips in memory: the current one and any replaced one the audio thread may still read. */
    int getNumHeldClips() const;

private:
    template <typename SampleType>
    void processAudio (juce::AudioBuffer<SampleType>& buffer);

    template <typename SampleType>
    void playClip (const auralumen::LoadedAudioClip& clip, juce::AudioBuffer<SampleType>& buffer);

    void readHostTransport();

    const auralumen::LoadedAudioClip* acquireClip() noexcept;
    void installClip (std::unique_ptr<auralumen::LoadedAudioClip> clip);
    void releaseRetiredClips();
    void loadStandaloneAudioJob (juce::AudioFormatReader& reader, const juce::File& file, std::uint64_t request);
    void buildInitialPlan();
    void replacePlan (auralumen::VisualSession session);
    auralumen::VisualSession generatePlan();
    void tellHostStateChanged();

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    auralumen::AudioFeatureAnalyser analyser;

    // The current plan. planLock is held only to copy, move or look up; the counters are
    // atomics so that the editor can poll the revision without the lock.
    juce::CriticalSection planLock;
    auralumen::VisualSession plan;
    std::atomic<std::uint64_t> planRevision { 0 };
    std::atomic<std::uint64_t> nextSeed { initialSeed };

    // Written by the audio thread, read by the editor; each value is read whole.
    std::atomic<double> bpm { 120.0 };
    std::atomic<double> ppqPosition { 0.0 };
    std::atomic<int> timeSigNumerator { 4 };
    std::atomic<int> timeSigDenominator { 4 };
    std::atomic<bool> isPlaying { false };
    std::atomic<bool> hasTransport { false };
    std::atomic<double> timeInSeconds { 0.0 };
    std::atomic<bool> hasTimeInSeconds { false };

    std::atomic<double> sampleRate { 48000.0 };

    std::atomic<const auralumen::LoadedAudioClip*> currentClip { nullptr };
    // The clip that the audio thread is reading during the current block, null between
    // blocks: a replaced clip is freed only once this no longer names it.
    std::atomic<const auralumen::LoadedAudioClip*> clipInUse { nullptr };
    // Audio-thread state of the clip clock, written by the audio thread alone. A newly
    // published clip is noticed by its serial number (an address can be reused once clips
    // are freed), so it always starts at sample 0 and beat 0, whatever block of the
    // previous clip was still running when it arrived.
    std::uint64_t playingClipSerial = 0;
    double clipReadPosition = 0.0;
    double clipBeatPosition = 0.0;
    double clipTimeInSeconds = 0.0;     // advances with the beat clock, in seconds played
    std::atomic<bool> clipPlaying { false };
    juce::CriticalSection clipLock;
    std::uint64_t lastClipSerial = 0;   // under clipLock
    std::uint64_t loadRequest = 0;      // under clipLock: the latest loadStandaloneAudio
    juce::String loadError;             // under clipLock: a failure after success was returned
    juce::OwnedArray<auralumen::LoadedAudioClip> loadedClips;   // under clipLock: the current clip and replaced ones not yet freed
    juce::ThreadPool loaderPool { 1, 0, juce::Thread::Priority::normal };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuralumenAudioProcessor)
};
