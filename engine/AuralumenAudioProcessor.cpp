/*
 * Plays a published clip in place of the input or passes the input through, analyses every block
 * and writes the transport atomics that getTransportSnapshot reads for the editor. processAudio
 * picks the clip path or the host path once per block, and it clears clipInUse at the end so that
 * a replaced clip can then be freed. Only the audio thread writes the clip clock fields, and they
 * survive from block to block. In clip mode the beat clock is driven by the analyser's tempo
 * estimate, because no host playhead is read.
 */
#include "engine/AuralumenAudioProcessor.h"

#include "editor/AuralumenAudioProcessorEditor.h"

#include <cmath>

AuralumenAudioProcessor::AuralumenAudioProcessor()
    : AuralumenAudioProcessor (createParameterLayout())
{
}

AuralumenAudioProcessor::AuralumenAudioProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "AURALUMEN_STATE", std::move (layout))
{
    buildInitialPlan();
}

AuralumenAudioProcessor::~AuralumenAudioProcessor()
{
    // A running decode stops at its next chunk when asked; it must be gone before the clips are.
    loaderPool.removeAllJobs (true, 5000);
}

//==============================================================================
const juce::String AuralumenAudioProcessor::getName() const { return "Auralumen"; }

void AuralumenAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    // Clamping keeps every later division by the rate finite: a rate of 0 or NaN fails the test
    // and becomes 1.0, so neither the clip step nor the seconds per block divide by zero.
    const double rate = newSampleRate >= 1.0 ? newSampleRate : 1.0;
    sampleRate.store (rate, std::memory_order_relaxed);
    analyser.prepare (rate);
}

void AuralumenAudioProcessor::releaseResources()
{
    analyser.reset();
}

void AuralumenAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { processAudio (buffer); }
void AuralumenAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)  { processAudio (buffer); }

double AuralumenAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool AuralumenAudioProcessor::acceptsMidi() const { return false; }
bool AuralumenAudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* AuralumenAudioProcessor::createEditor()
{
    return new AuralumenAudioProcessorEditor (*this);
}

bool AuralumenAudioProcessor::hasEditor() const { return true; }
int AuralumenAudioProcessor::getNumPrograms() { return 1; }
int AuralumenAudioProcessor::getCurrentProgram() { return 0; }
void AuralumenAudioProcessor::setCurrentProgram (int) {}
const juce::String AuralumenAudioProcessor::getProgramName (int) { return "Default"; }
void AuralumenAudioProcessor::changeProgramName (int, const juce::String&) {}

bool AuralumenAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto channels = input.size();
    // Input and output must be the same set of 1 to 8 channels; for example, mono in with stereo
    // out is refused.
    return input == layouts.getMainOutputChannelSet() && channels >= 1 && channels <= 8;
}

//==============================================================================
TransportSnapshot AuralumenAudioProcessor::getTransportSnapshot() const noexcept
{
    // Each field is loaded on its own, so one snapshot can mix values written in two different
    // blocks.
    TransportSnapshot t;
    t.bpm = bpm.load (std::memory_order_relaxed);
    t.ppqPosition = ppqPosition.load (std::memory_order_relaxed);
    t.timeSigNumerator = timeSigNumerator.load (std::memory_order_relaxed);
    t.timeSigDenominator = timeSigDenominator.load (std::memory_order_relaxed);
    t.isPlaying = isPlaying.load (std::memory_order_relaxed);
    t.hasTransport = hasTransport.load (std::memory_order_relaxed);
    t.timeInSeconds = timeInSeconds.load (std::memory_order_relaxed);
    t.hasTimeInSeconds = hasTimeInSeconds.load (std::memory_order_relaxed);
    return t;
}

//==============================================================================
template <typename SampleType>
void AuralumenAudioProcessor::processAudio (juce::AudioBuffer<SampleType>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;

    // A clip replaces the input entirely. Without one, the input is left untouched and is
    // analysed, and the transport comes from the host.
    if (const auto* clip = acquireClip())
        playClip (*clip, buffer);
    else
    {
        readHostTransport();
        analyser.process (buffer);
    }

    // From here on the clip may be freed by the thread that replaced it.
    clipInUse.store (nullptr, std::memory_order_release);
}

// Resamples the clip by linear interpolation into every output channel. A clip output channel
// beyond the clip's last channel repeats that last channel, so a mono clip fills both sides of a
// stereo output.
template <typename SampleType>
void AuralumenAudioProcessor::playClip (const auralumen::LoadedAudioClip& clip, juce::AudioBuffer<SampleType>& buffer)
{
    bool playing;

    // A new serial restarts the clip and both clocks from zero. This happens even if the old clip
    // was still halfway through its length.
    if (clip.serial != playingClipSerial)
    {
        playingClipSerial = clip.serial;
        clipReadPosition = 0.0;
        clipBeatPosition = 0.0;
        clipTimeInSeconds = 0.0;
        playing = true;
    }
    else
    {
        // Within this method only a new serial sets playing to true again, so a clip that has
        // reached its end stays silent.
        playing = clipPlaying.load (std::memory_order_relaxed);
    }

    const double rate = sampleRate.load (std::memory_order_relaxed);
    // The read position moves by the clip rate over the device rate per output sample: a 44100 Hz
    // clip on a 48000 Hz device gives a step of 0.91875.
    const double step = clip.sampleRate / rate;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int clipLength = clip.buffer.getNumSamples();
    const int lastClipChannel = clip.buffer.getNumChannels() - 1;
    const double lastIndex = (double) clipLength - 1.0;
    double pos = clipReadPosition;

    auto* const* out = buffer.getArrayOfWritePointers();
    const float* const* in = clip.buffer.getArrayOfReadPointers();

    for (int i = 0; i < numSamples; ++i)
    {
        // Playback stops once pos reaches the last index, so i0 + 1 always stays inside the clip.
        // A clip with one sample or none gives only silence.
        if (playing && pos < lastIndex)
        {
            const int i0 = (int) pos;
            const int i1 = juce::jmin (i0 + 1, clipLength - 1);
            // With pos = 2.25, f is 0.25 and the output is 0.75·s[2] + 0.25·s[3].
            const float f = (float) (pos - (double) i0);

            for (int c = 0; c < numChannels; ++c)
            {
                const float* s = in[juce::jmin (c, lastClipChannel)];
                out[c][i] = (SampleType) ((s[i1] - s[i0]) * f + s[i0]);
            }

            pos += step;
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
                out[c][i] = 0;

            // After the end, the rest of the block is zeroed, and playing stays false for every
            // later sample.
            playing = false;
        }
    }

    clipReadPosition = pos;
    clipPlaying.store (playing, std::memory_order_relaxed);

    // The analyser sees the clip's output, not the host input, so its tempo follows the clip.
    analyser.process (buffer);
    const auto snapshot = analyser.getSnapshot();

    // Without a confident estimate the tempo is 120. Otherwise the estimate is clamped: an
    // estimate of 240 BPM at confidence 0.5 gives 200.
    double tempo = 120.0;
    if (snapshot.tempoConfidence >= 0.18f)
        tempo = juce::jlimit (60.0, 200.0, (double) snapshot.tempoBpm);

    // The clocks advance only when the clip is still playing at the end of the block; the block in
    // which it ends adds nothing. At 120 BPM, 512 samples at 48000 Hz add about 0.0107 s and
    // 0.0213 beats.
    if (playing)
    {
        const double seconds = (double) numSamples / rate;
        clipBeatPosition += seconds * tempo / 60.0;
        clipTimeInSeconds += seconds;
    }

    // The time signature is not written here, so it keeps its last value.
    hasTransport.store (true, std::memory_order_relaxed);
    isPlaying.store (playing, std::memory_order_relaxed);
    bpm.store (tempo, std::memory_order_relaxed);
    ppqPosition.store (clipBeatPosition, std::memory_order_relaxed);
    timeInSeconds.store (clipTimeInSeconds, std::memory_order_relaxed);
    hasTimeInSeconds.store (true, std::memory_order_relaxed);
}

void AuralumenAudioProcessor::readHostTransport()
{
    if (auto* host = getPlayHead())
    {
        const auto position = host->getPosition();

        // A position without a beat is no transport: the framework's standalone player gives only
        // a time, and a beat clock stuck at 0 would freeze the picture on its first scene.
        if (position && position->getPpqPosition())
        {
            hasTransport.store (true, std::memory_order_relaxed);
            isPlaying.store (position->getIsPlaying(), std::memory_order_relaxed);
            // A host that gives a beat but no tempo is treated as 120 BPM.
            bpm.store (position->getBpm().orFallback (120.0), std::memory_order_relaxed);
            ppqPosition.store (*position->getPpqPosition(), std::memory_order_relaxed);

            const auto seconds = position->getTimeInSeconds();
            timeInSeconds.store (seconds.orFallback (0.0), std::memory_order_relaxed);
            // hasTimeInSeconds tells readers whether the stored 0 is real or a fallback.
            hasTimeInSeconds.store (seconds.hasValue(), std::memory_order_relaxed);

            // Without a signature from the host, the previous numerator and denominator stay.
            if (const auto signature = position->getTimeSignature())
            {
                timeSigNumerator.store (signature->numerator, std::memory_order_relaxed);
                timeSigDenominator.store (signature->denominator, std::memory_order_relaxed);
            }
            return;
        }
    }

    // Only the flag is cleared here; the other transport values keep whatever was last written.
    hasTransport.store (false, std::memory_order_relaxed);
}
