#include "platform/mediafoundation/ScopedMediaFoundation.h"
#include "render/SourceVideoReader.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

using namespace auralumen;

namespace
{
    // A 10 s, 1080p, 30 fps H.264 file, made once by the ffmpeg command.
    struct VideoReaderSource
    {
        VideoReaderSource()
        {
            folder.createDirectory();
            juce::ChildProcess process;
            process.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y",
                                               "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10",
                                               "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-b:v", "8M",
                                               file.getFullPathName() });
            process.readAllProcessOutput();
            ready = process.waitForProcessToFinish (300000) && process.getExitCode() == 0;
        }

        ~VideoReaderSource() { folder.deleteRecursively(); }

        juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("auralumen-video-reader-bench", "") };
        juce::File file { folder.getChildFile ("source1080p30.mp4") };
        bool ready = false;
    };

    VideoReaderSource& videoReaderSource()
    {
        static VideoReaderSource source;
        return source;
    }
}

// Sequential playback through the whole file, one request per frame time: every
// request decodes one frame and copies it into a new image. Items are frames.
static void BM_SourceVideoReaderSequential1080p30 (benchmark::State& state)
{
    auto& source = videoReaderSource();

    if (! source.ready)
    {
        state.SkipWithError ("ffmpeg could not make the source file");
        return;
    }

    const ScopedMediaFoundation mediaFoundation;
    int64_t frames = 0;

    for (auto _ : state)
    {
        SourceVideoReader reader;

        if (reader.open (source.file.getFullPathName()).isNotEmpty())
        {
            state.SkipWithError ("the reader could not open the source file");
            return;
        }

        juce::Image previous;

        for (int i = 0; i < 300; ++i)
        {
            auto image = reader.frameAt (i / 30.0);

            if (image.isValid() && ! (image == previous))
                ++frames;

            benchmark::DoNotOptimize (image.getPixelData());
            previous = std::move (image);
        }
    }

    state.SetItemsProcessed (frames);
    state.counters["fps"] = benchmark::Counter ((double) frames, benchmark::Counter::kIsRate);
}

BENCHMARK (BM_SourceVideoReaderSequential1080p30)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (3.0);
