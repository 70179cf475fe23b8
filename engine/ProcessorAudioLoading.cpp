#include "engine/AuralumenAudioProcessor.h"

#include "engine/AudioFormats.h"

using auralumen::LoadedAudioClip;

//==============================================================================
// Hand-over of clips between the pool, the message thread and the audio thread.
//
// The audio thread names the clip it reads in clipInUse for the length of a block and
// checks that it is still current after naming it. A thread that replaces the current clip
// therefore sees, after the replacement, either that the audio thread still names the old
// clip or that the audio thread will never read it again. Both sides use sequentially
// consistent operations for this: a store followed by a load of the other variable.

const LoadedAudioClip* AuralumenAudioProcessor::acquireClip() noexcept
{
    const auto* clip = currentClip.load (std::memory_order_seq_cst);

    for (;;)
    {
        clipInUse.store (clip, std::memory_order_seq_cst);
        const auto* again = currentClip.load (std::memory_order_seq_cst);

        if (again == clip)
            return clip;

        clip = again;
    }
}

void AuralumenAudioProcessor::installClip (std::unique_ptr<LoadedAudioClip> clip)
{
    // Called with clipLock held.
    clip->serial = ++lastClipSerial;
    const auto* published = loadedClips.add (clip.release());
    currentClip.store (published, std::memory_order_seq_cst);
    clipPlaying.store (true, std::memory_order_release);
}

void AuralumenAudioProcessor::releaseRetiredClips()
{
    // Never on the audio thread. A block lasts milliseconds, so a clip still in use is
    // waited for briefly; one that outlasts the wait is freed by the next call or with
    // the processor.
    for (int attempt = 0;; ++attempt)
    {
        juce::OwnedArray<LoadedAudioClip> retired; // freed outside the lock
        bool stillInUse = false;

        {
            const juce::ScopedLock sl (clipLock);
            const auto* current = currentClip.load (std::memory_order_seq_cst);
            const auto* inUse = clipInUse.load (std::memory_order_seq_cst);

            for (int i = loadedClips.size(); --i >= 0;)
            {
                const auto* clip = loadedClips.getUnchecked (i);

                if (clip == current)
                    continue;

                if (clip == inUse)
                    stillInUse = true;
                else
                    retired.add (loadedClips.removeAndReturn (i));
            }
        }

        if (! stillInUse || attempt >= 250)
            return;

        juce::Thread::sleep (1);
    }
}

void AuralumenAudioProcessor::publishClip (std::unique_ptr<LoadedAudioClip> clip)
{
    {
        const juce::ScopedLock sl (clipLock);
        installClip (std::move (clip));
    }

    releaseRetiredClips();
}

void AuralumenAudioProcessor::clearCurrentClip()
{
    clipPlaying.store (false, std::memory_order_release);
    currentClip.store (nullptr, std::memory_order_seq_cst);
    releaseRetiredClips();
}

int AuralumenAudioProcessor::getNumHeldClips() const
{
    const juce::ScopedLock sl (clipLock);
    return loadedClips.size();
}

//==============================================================================
juce::Result AuralumenAudioProcessor::loadStandaloneAudio (const juce::File& file)
{
    if (wrapperType != wrapperType_Standalone)
        return juce::Result::fail ("Master-audio playback is available in the standalone application; "
                                   "the VST3 analyzes its host input.");

    if (! file.existsAsFile())
        return juce::Result::fail ("The selected audio source does not exist.");

    // What the file's header or container tells is checked here, so that the caller hears of
    // it. A compressed file's length is then only an estimate: the job counts it exactly, off
    // this thread, and a file that turns out too long fails there, reported later.
    juce::AudioFormatManager formats;
    auralumen::registerAudioFormats (formats);
    std::shared_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return juce::Result::fail ("The selected audio source could not be decoded.");

    const auto channels = (int) reader->numChannels;
    const auto size = auralumen::hasExactLength (*reader)
                          ? auralumen::checkClipSize (reader->lengthInSamples, reader->sampleRate, channels)
                          : auralumen::checkEstimatedClipSize (reader->lengthInSamples, reader->sampleRate, channels);
    if (size.failed())
        return size;

    // A running decode honours the request to stop, so the wait ends within one chunk.
    loaderPool.removeAllJobs (true, 5000);

    std::uint64_t request;
    {
        const juce::ScopedLock sl (clipLock);
        request = ++loadRequest;
        loadError.clear();
    }

    clearCurrentClip();

    loaderPool.addJob (std::function<void()> ([this, reader, file, request]
    {
        loadStandaloneAudioJob (*reader, file, request);
    }));

    return juce::Result::ok();
}

void AuralumenAudioProcessor::loadStandaloneAudioJob (juce::AudioFormatReader& reader,
                                                      const juce::File& file, std::uint64_t request)
{
    const auto shouldStop = []
    {
        const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        return job != nullptr && job->shouldExit();
    };

    auto decoded = auralumen::decodeAudioClip (reader, file, shouldStop);

    {
        const juce::ScopedLock sl (clipLock);

        // A newer load, or the processor's teardown, has taken over: this result is dropped.
        if (request != loadRequest || shouldStop())
            return;

        if (decoded.clip == nullptr)
        {
            loadError = decoded.error;
            return;
        }

        installClip (std::move (decoded.clip));
    }

    releaseRetiredClips();
}

juce::String AuralumenAudioProcessor::takeStandaloneAudioError()
{
    const juce::ScopedLock sl (clipLock);
    auto message = loadError;
    loadError.clear();
    return message;
}
