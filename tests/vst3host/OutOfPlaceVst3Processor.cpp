/*
 * Bypasses JUCE's hosting wrapper and calls the plug-in's VST3 IAudioProcessor directly, with
 * separate input and output buffers. The constructor finds the component through an extensions
 * visitor, takes its audio interface and sets up a playing 120 BPM transport. Each process call
 * wraps the caller's buffers as one input bus and one output bus and passes the shared context.
 * Afterwards it advances the context's sample positions, so successive calls form one continuous
 * timeline.
 */
#include "OutOfPlaceVst3Processor.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wpedantic", "-Wextra",
                                     "-Wunused-parameter", "-Woverloaded-virtual", "-Wcast-align")
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <limits>
#include <vector>

namespace auralumen::vst3host
{
    namespace vst = Steinberg::Vst;

    struct OutOfPlaceVst3Processor::Pimpl
    {
        // Null when no VST3 client was visited or the component has no audio interface; isValid
        // tests exactly this.
        Steinberg::FUnknownPtr<vst::IAudioProcessor> processor;
        vst::ProcessContext context {};
        // Kept between calls so that assign reuses their storage; the buses point into them only
        // during process.
        std::vector<float*> inputChannels, outputChannels;
    };

    namespace
    {
        struct ComponentFinder final : juce::ExtensionsVisitor
        {
            // Called only for VST3 instances, so any other format leaves component null.
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

            vst::IComponent* component = nullptr;
        };
    }

    OutOfPlaceVst3Processor::OutOfPlaceVst3Processor (juce::AudioPluginInstance& preparedInstance)
        : pimpl (std::make_unique<Pimpl>())
    {
        ComponentFinder finder;
        preparedInstance.getExtensions (finder);
        // Asks the component for its audio interface, which stays null if it has none.
        pimpl->processor = Steinberg::FUnknownPtr<vst::IAudioProcessor> (finder.component);

        // A playing transport at 120 BPM in 4/4, as a DAW sends it.
        auto& c = pimpl->context;
        c.state = vst::ProcessContext::kPlaying | vst::ProcessContext::kTempoValid
                  | vst::ProcessContext::kTimeSigValid | vst::ProcessContext::kProjectTimeMusicValid;
        // The rate is read once here, which is why the instance must already be prepared; process
        // divides by it to get musical time.
        c.sampleRate = preparedInstance.getSampleRate();
        c.tempo = 120.0;
        c.timeSigNumerator = 4;
        c.timeSigDenominator = 4;
    }

    OutOfPlaceVst3Processor::~OutOfPlaceVst3Processor() = default;

    bool OutOfPlaceVst3Processor::isValid() const noexcept
    {
        return pimpl->processor != nullptr;
    }

    bool OutOfPlaceVst3Processor::process (const juce::AudioBuffer<float>* input, int inputStart, int numInputChannels,
                                           juce::AudioBuffer<float>& output, int numOutputChannels, int numSamples)
    {
        if (! isValid())
            return false;

        // The plug-in writes numSamples into each output channel from its start.
        jassert (numSamples <= output.getNumSamples());

        // Sized on every call because the channel counts may change from one call to the next.
        pimpl->inputChannels.assign ((size_t) numInputChannels, nullptr);
        pimpl->outputChannels.assign ((size_t) numOutputChannels, nullptr);

        vst::AudioBusBuffers inputBus {};
        inputBus.numChannels = numInputChannels;
        // All bits set marks every channel silent; with a null input this stays, beside null
        // channel pointers.
        inputBus.silenceFlags = std::numeric_limits<Steinberg::uint64>::max();

        if (input != nullptr)
        {
            // Pointers start at inputStart so one long buffer can be fed in successive slices; the
            // const_cast is needed because VST3 bus buffers are non-const.
            for (int ch = 0; ch < numInputChannels; ++ch)
                pimpl->inputChannels[(size_t) ch] = const_cast<float*> (input->getReadPointer (ch, inputStart));

            inputBus.silenceFlags = 0;
        }

        for (int ch = 0; ch < numOutputChannels; ++ch)
            pimpl->outputChannels[(size_t) ch] = output.getWritePointer (ch);

        inputBus.channelBuffers32 = pimpl->inputChannels.data();

        vst::AudioBusBuffers outputBus {};
        outputBus.numChannels = numOutputChannels;
        outputBus.channelBuffers32 = pimpl->outputChannels.data();

        auto& context = pimpl->context;
        // Quarter notes from samples, e.g. 48000 samples at 48 kHz and 120 BPM give 1 s × 120 / 60
        // = 2.
        context.projectTimeMusic = (double) context.projectTimeSamples / context.sampleRate * context.tempo / 60.0;

        vst::ProcessData data;
        data.processMode = vst::kRealtime;
        data.symbolicSampleSize = vst::kSample32;
        data.numSamples = numSamples;
        // Exactly one bus each way.
        data.numInputs = 1;
        data.inputs = &inputBus;
        data.numOutputs = 1;
        data.outputs = &outputBus;
        data.processContext = &context;

        const auto result = pimpl->processor->process (data);

        // Time advances even when process fails, as a host clock would.
        context.projectTimeSamples += numSamples;
        context.continousTimeSamples += numSamples;
        // Any result other than kResultOk, including kResultFalse, counts as failure.
        return result == Steinberg::kResultOk;
    }
}
