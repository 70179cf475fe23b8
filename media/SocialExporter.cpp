/*
 * Runs an export queue on its own juce::Thread. start() checks every job, then stores the queue,
 * session and video path under the lock and starts the worker. run() copies those under the same
 * lock, exports the jobs in order through exportJob and reports each outcome through
 * publishStatus; getStatus reads that status under the lock. A failing or cancelled job ends the
 * queue, and its output file is deleted only when jobCreatedOutput says that job made it.
 */
#include "media/SocialExporter.h"

#include "platform/win32/ThreadPriority.h"

#include <algorithm>

namespace auralumen
{

namespace
{

// How long, in milliseconds, the destructor waits for the worker to stop.
constexpr int stopTimeoutMs = 10000;

// The extension as the destination checks see it: from the last '.' that lies in the file
// name itself, lower case; empty when the name has no '.'.
juce::String destinationExtension (const juce::String& path)
{
    const int dot = path.lastIndexOfChar ('.');

    // A '.' at or before the last separator belongs to a folder name, so a path such as dir.v2,
    // separator, clip gives empty; clip.MP4 gives .mp4.
    if (dot < 0 || dot <= path.lastIndexOfChar (juce::File::getSeparatorChar()))
        return {};

    return path.substring (dot).toLowerCase();
}

} // namespace

const int SocialExporter::exportThreadPriority = THREAD_PRIORITY_BELOW_NORMAL;

SocialExporter::ThreadShares SocialExporter::defaultThreadShares (int numCpus) noexcept
{
    const int cpus = std::max (1, numCpus);
    // A quarter of the cores, and at least one, is kept back. With 8 CPUs, 2 are kept, the budget
    // is 6 and the split is 3 render and 3 encoder; with 2 CPUs the budget is 1, which gives {0,
    // 1}.
    const int budget = std::max (1, cpus - std::max (1, cpus / 4));

    // With a single thread to spare the worker draws each frame itself.
    if (budget == 1)
        return { 0, 1 };

    // A frame takes a little longer to draw than to encode.
    const int render = (budget + 1) / 2;
    return { render, std::max (1, budget - render) };
}

SocialExporter::SocialExporter()
    : juce::Thread ("Auralumen Social Export"),
      renderThreadCount (defaultThreadShares (juce::SystemStats::getNumCpus()).render),
      encoderThreadCount (defaultThreadShares (juce::SystemStats::getNumCpus()).encoder)
{
}

SocialExporter::~SocialExporter()
{
    // The worker checks threadShouldExit between jobs and inside exportJob, so a running job ends
    // as cancelled.
    signalThreadShouldExit();
    stopThread (stopTimeoutMs);
}

void SocialExporter::setRenderThreadCount (int count) noexcept
{
    renderThreadCount = juce::jlimit (0, 64, count);
}

void SocialExporter::setEncoderThreadCount (int count) noexcept
{
    encoderThreadCount = juce::jlimit (0, 64, count);
}

juce::String SocialExporter::start (std::vector<ExportJob> jobsToExport, VisualSession sessionToExport,
                                    juce::String backgroundVideo)
{
    // All checks run before any shared member is touched, so a rejected start leaves the previous
    // queue and status as they were.
    if (isThreadRunning())
        return "An Auralumen export is already running.";

    if (jobsToExport.empty())
        return "Select at least one export target.";

    if (! isPlanValid (sessionToExport))
        return "The visual session is invalid.";

    for (const auto& job : jobsToExport)
    {
        if (job.audioFile.isEmpty() || ! juce::File (job.audioFile).existsAsFile())
            return "The export audio source is missing: " + job.audioFile;

        if (! isExportPresetValid (job.preset))
            return "An export profile is invalid.";

        if (destinationExtension (job.outputFile) != ".mp4")
            return "Social export destinations must use the .mp4 extension.";

        // Existing files are refused here; a file that appears after this check is protected by
        // jobCreatedOutput instead.
        if (job.outputFile.isNotEmpty() && juce::File (job.outputFile).exists())
            return "An export file already exists: " + job.outputFile;
    }

    {
        const juce::ScopedLock sl (lock);
        const auto count = static_cast<int> (jobsToExport.size());
        jobs = std::move (jobsToExport);
        session = std::move (sessionToExport);
        videoPath = std::move (backgroundVideo);
        // State 1 (queued), progress 0, job 0 of count.
        status = { 1, 0.0f, 0, count, "Export queued.", {} };
    }

    // The thread starts at normal priority, but run() lowers itself before it does any work.
    startThread (juce::Thread::Priority::normal);
    return {};
}

ExportStatus SocialExporter::getStatus() const
{
    const juce::ScopedLock sl (lock);
    return status;
}

bool SocialExporter::isRunning() const
{
    return isThreadRunning();
}

void SocialExporter::publishStatus (std::uint8_t state, float progress, int jobIndex, int jobCount,
                                    juce::String message, juce::String detail)
{
    const juce::ScopedLock sl (lock);
    status.state = state;
    status.progress = progress > 1.0f ? 1.0f : (progress < 0.0f ? 0.0f : progress);
    status.jobIndex = jobIndex;
    status.jobCount = jobCount;
    status.message = std::move (message);
    status.detail = std::move (detail);
}

void SocialExporter::run()
{
    // Threads that this one starts (frame drawing, encoding, decoding) begin at its priority here.
    SetThreadPriority (GetCurrentThread(), exportThreadPriority);

    std::vector<ExportJob> queue;
    VisualSession queueSession;
    juce::String queueVideo;

    {
        const juce::ScopedLock sl (lock);
        // The worker works on copies, so the lock is held only for this copy and never during an
        // export.
        queue = jobs;
        queueSession = session;
        queueVideo = videoPath;
    }

    const auto count = static_cast<int> (queue.size());

    for (int i = 0; i < count; ++i)
    {
        if (threadShouldExit())
        {
            publishStatus (4, 0.0f, i, count, "Export cancelled.", {});
            return;
        }

        const auto& job = queue[static_cast<size_t> (i)];
        // Reset for each job; exportJob sets it once it has made the output file.
        jobCreatedOutput = false;
        auto error = exportJob (job, queueSession, queueVideo, i, count);

        if (error.isNotEmpty())
        {
            // Only the job's own partial file goes; a file that was already there stays.
            if (jobCreatedOutput && job.outputFile.isNotEmpty())
                juce::File (job.outputFile).deleteFile();

            // State 4 (cancelled) when exit was requested, else 5 (failed); the detail carries the
            // job's output path.
            publishStatus (threadShouldExit() ? 4 : 5, 0.0f, i, count, std::move (error), job.outputFile);
            return;
        }
    }

    // jobIndex equals count once every job is done, as ExportStatus documents.
    publishStatus (3, 1.0f, count, count, "All selected social exports completed.", {});
}

} // namespace auralumen
