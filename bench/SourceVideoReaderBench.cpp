/*
 * Times how fast SourceVideoReader turns a 1080p, 30 fps source file into images when asked for
 * each frame in order. Each benchmark iteration opens a fresh reader and requests 300 frame times.
 * Only valid images that differ from the one before are counted as frames. The count feeds both
 * items-per-second and an "fps" rate counter.
 */
#include "platform/mediafoundation/ScopedMediaFoundation.h"
#include "render/SourceVideoReader.h"

#include "BenchVideoSource.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

using namespace auralumen;

// Sequential playback through the whole file, one request per frame time: every
// request decodes one frame and copies it into a new image. Items are frames.
static void BM_SourceVideoReaderSequential1080p30 (benchmark::State& state)
{
    // The source is fetched once and shared by every iteration, so producing the file is never
    // part of the measured time.
    auto& source = bench::Video1080p30Source::get();

    if (! source.ready)
    {
        state.SkipWithError ("ffmpeg could not make the source file");
        return;
    }

    // Media Foundation stays started for the whole run, around every reader made below.
    const ScopedMediaFoundation mediaFoundation;
    int64_t frames = 0;

    for (auto _ : state)
    {
        // A new reader each iteration, so the time includes opening the file as well as decoding.
        SourceVideoReader reader;

        // open reports failure as a non-empty message; an empty string means the file opened.
        if (reader.open (source.file.getFullPathName()).isNotEmpty())
        {
            state.SkipWithError ("the reader could not open the source file");
            return;
        }

        juce::Image previous;

        // 300 requests at 1/30 s spacing cover 0 to 9.967 s, which is ten seconds of 30 fps video.
        for (int i = 0; i < 300; ++i)
        {
            auto image = reader.frameAt (i / 30.0);

            // juce::Image equality means the same shared pixel data, so a reader that hands back
            // its previous image again adds nothing to the count.
            if (image.isValid() && ! (image == previous))
                ++frames;

            benchmark::DoNotOptimize (image.getPixelData());
            // Keeping the last image lets the next request be compared against it.
            previous = std::move (image);
        }
    }

    // frames sums over all iterations, so the reported rate is decoded frames per second of
    // wall-clock time.
    state.SetItemsProcessed (frames);
    state.counters["fps"] = benchmark::Counter ((double) frames, benchmark::Counter::kIsRate);
}

// Real time rather than CPU time, since decoding may run on other threads; the run lasts at least
// 3 seconds.
BENCHMARK (BM_SourceVideoReaderSequential1080p30)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0);
