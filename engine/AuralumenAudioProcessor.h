#pragma once

#include "engine/AudioFeatureAnalyser.h"
#include "engine/LoadedAudioClip.h"
#include "engine/VisualControls.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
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

    //==============================================================================
    TransportSnapshot getTransportSnapshot() const noexcept;
    auralumen::AnalysisSnapshot getAnalysisSnapshot() const noexcept { return analyser.getSnapshot(); }

    /** True once a decoded clip has been published, also after it has played to its end. */
    bool hasStandaloneAudio() const noexcept { return currentClip.load (std::memory_order_acquire) != nullptr; }

    /** Hands a completely decoded clip to the audio path, which plays it from its start.
        The processor keeps every clip alive until it is destroyed. */
    void publishClip (std::unique_ptr<auralumen::LoadedAudioClip> clip);

    /** Stops playback and forgets the current clip (the clip itself stays allocated). */
    void clearCurrentClip() noexcept;

private:
    template <typename SampleType>
    void processAudio (juce::AudioBuffer<SampleType>& buffer);

    template <typename SampleType>
    void playClip (const auralumen::LoadedAudioClip& clip, juce::AudioBuffer<SampleType>& buffer);

    void readHostTransport();

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    auralumen::AudioFeatureAnalyser analyser;

    // Written by the audio thread, read by the editor; each value is read whole.
    std::atomic<double> bpm { 120.0 };
    std::atomic<double> ppqPosition { 0.0 };
    std::atomic<int> timeSigNumerator { 4 };
    std::atomic<int> timeSigDenominator { 4 };
    std::atomic<bool> isPlaying { false };
    std::atomic<bool> hasTransport { false };

    std::atomic<double> sampleRate { 48000.0 };

    std::atomic<const auralumen::LoadedAudioClip*> currentClip { nullptr };
    // Audio-thread state of the clip clock. A newly published clip is noticed by
    // its pointer, so it always starts at sample 0 and beat 0, whatever block of
    // the previous clip was still running when it arrived.
    const auralumen::LoadedAudioClip* playingClip = nullptr;
    double clipReadPosition = 0.0;
    double clipBeatPosition = 0.0;
    std::atomic<bool> clipPlaying { false };
    juce::CriticalSection clipLock;
    juce::OwnedArray<auralumen::LoadedAudioClip> loadedClips;
    juce::ThreadPool loaderPool { 1, 0, juce::Thread::Priority::normal };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AuralumenAudioProcessor)
};
