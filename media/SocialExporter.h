#pragma once

#include "engine/VisualSession.h"
#include "media/ExportPresets.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace auralumen
{

/** What the exporter is doing, as the editor's status line shows it. */
struct ExportStatus
{
    std::uint8_t state = 0;     // 0 idle, 1 queued, 2 rendering, 3 done, 4 cancelled, 5 failed
    float progress = 0.0f;      // 0 to 1 over the whole queue
    int jobIndex = 0;           // the job concerned, from 0; the job count when all are done
    int jobCount = 0;
    juce::String message;
    juce::String detail;        // full path of the concerned job's output file, or empty
};

/**
    Makes the MP4 files of an export queue on one worker thread, one job after another,
    and publishes a status record that the editor polls.

    The worker, the threads that draw frames and the encoder's threads run below normal
    priority, so that live audio in the same process keeps its time.

    start() validates the whole queue before accepting any of it. The worker stops at the
    first failing job; the failed or cancelled job's partial file is deleted, files of
    earlier jobs stay. Destroying the exporter, or signalThreadShouldExit(), cancels a running
    job; every long step of a job looks at that request, not only the frame loop.
*/
class SocialExporter : public juce::Thread
{
public:
    SocialExporter();
    ~SocialExporter() override;

    /** Takes the queue over and starts the worker; empty when accepted, else why not. */
    juce::String start (std::vector<ExportJob> jobsToExport, VisualSession sessionToExport, juce::String backgroundVideo);

    ExportStatus getStatus() const;

    /** True from an accepted start until the worker has finished the queue. */
    bool isRunning() const;

    /** How many threads draw frames beside the worker (0: the worker draws each frame itself).
        The pictures handed to the encoder are the same either way. Set it while nothing is running. */
    void setRenderThreadCount (int count) noexcept;
    int getRenderThreadCount() const noexcept { return renderThreadCount.load(); }

    /** How many worker threads the H.264 encoder may use (0: as many as it likes). Set it while
        nothing is running. */
    void setEncoderThreadCount (int count) noexcept;
    int getEncoderThreadCount() const noexcept { return encoderThreadCount.load(); }

    /** The default split of the threads that drawing and encoding share: the exporter runs
        inside a host, so it leaves a quarter of the cores (at least one) to the audio thread
        and the host. */
    struct ThreadShares
    {
        int render = 0, encoder = 1;
    };

    static ThreadShares defaultThreadShares (int numCpus) noexcept;

    /** The Win32 priority of every export thread. */
    static const int exportThreadPriority;

    void run() override;

private:
    // Makes one job's file on the worker thread; empty on success, else the error text.
    juce::String exportJob (const ExportJob& job, const VisualSession& exportSession,
                            const juce::String& backgroundVideo, int jobIndex, int jobCount);

    void publishStatus (std::uint8_t state, float progress, int jobIndex, int jobCount,
                        juce::String message, juce::String detail);

    juce::CriticalSection lock;
    std::vector<ExportJob> jobs;
    VisualSession session;
    juce::String videoPath;
    ExportStatus status;

    std::atomic<int> renderThreadCount, encoderThreadCount;

    // Worker thread only: whether the current job made the file at its output path, so that
    // a failure never deletes a file that was there before.
    bool jobCreatedOutput = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SocialExporter)
};

} // namespace auralumen
