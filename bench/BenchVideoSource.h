#pragma once

#include <juce_core/juce_core.h>

namespace auralumen::bench
{

/** A 10 s, 30 fps H.264 file of the given picture size, made once per process by the ffmpeg
    command and removed at exit; shared by the decoding benchmarks. */
template <int width, int height>
struct VideoSource30
{
    VideoSource30()
    {
        folder.createDirectory();
        juce::ChildProcess process;
        process.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc2=size=" + juce::String (width) + "x" + juce::String (height) + ":rate=30:duration=10",
                                           "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                           "-b:v", juce::String (width * height * 4 / 1000) + "k",
                                           file.getFullPathName() });
        process.readAllProcessOutput();
        ready = process.waitForProcessToFinish (300000) && process.getExitCode() == 0;
    }

    ~VideoSource30() { folder.deleteRecursively(); }

    static VideoSource30& get()
    {
        static VideoSource30 source;
        return source;
    }

    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("auralumen-video-bench", "") };
    juce::File file { folder.getChildFile ("source" + juce::String (height) + "p30.mp4") };
    bool ready = false;
};

using Video1080p30Source = VideoSource30<1920, 1080>;
using Video720p30Source = VideoSource30<1280, 720>;

} // namespace auralumen::bench
