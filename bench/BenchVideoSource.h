#pragma once

#include <juce_core/juce_core.h>

namespace auralumen::bench
{

/** A 10 s, 1080p, 30 fps H.264 file, made once per process by the ffmpeg command and
    removed at exit; shared by the decoding benchmarks. */
struct Video1080p30Source
{
    Video1080p30Source()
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

    ~Video1080p30Source() { folder.deleteRecursively(); }

    static Video1080p30Source& get()
    {
        static Video1080p30Source source;
        return source;
    }

    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("auralumen-video-bench", "") };
    juce::File file { folder.getChildFile ("source1080p30.mp4") };
    bool ready = false;
};

} // namespace auralumen::bench
