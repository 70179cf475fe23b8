/*
 * Turns one export job into an MP4. The audio file is opened, the range is fixed (optionally by
 * findHighlightStart, which scores half-second loudness windows), and the output file is created
 * exclusively. Then each frame is prepared in order on the calling thread: ExportAudioReader reads
 * and resamples its audio while feeding the analyser, the analysis snapshot is taken, and the
 * background video is fetched on a clock that the analysis speeds up and jumps. FrameRenderPool
 * draws the pictures ahead. writeOldestFrame writes them strictly in order, each frame's audio
 * blocks before its picture, keeping at most twice the thread count in flight. A cancel request is
 * checked before each frame and before finalising.
 */
#include "media/ExportPipeline.h"

#include "engine/AudioFeatureAnalyser.h"
#include "engine/AudioFormats.h"
#include "media/ExportFrameRenderer.h"
#include "media/Mp4Writer.h"
#include "media/SocialExporter.h"
#include "platform/mediafoundation/ScopedMediaFoundation.h"
#include "platform/win32/ThreadPriority.h"
#include "render/HResultError.h"
#include "render/SourceVideoReader.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace auralumen
{

// Returns the start, in seconds, of the stretch of lengthSeconds whose half-second RMS levels
// score highest, or 0 when there is nothing to choose or stopping was requested.
double findHighlightStart (juce::AudioFormatReader& reader, double lengthSeconds,
                           const std::function<bool()>& shouldStop)
{
    const double rate = reader.sampleRate;
    const double duration = (double) reader.lengthInSamples / rate;

    // A non-positive length, or one that covers the whole file, starts at 0.
    if (lengthSeconds <= 0.0 || lengthSeconds >= duration)
        return 0.0;

    constexpr int windowFrames = 2048;
    // There is one level per half second. A 30.4 s file gives 60 windows.
    const auto windowCount = std::max<std::int64_t> (1, (std::int64_t) std::floor (2.0 * duration));

    std::vector<float> levels ((size_t) windowCount);
    juce::AudioBuffer<float> buffer (2, windowFrames);

    for (std::int64_t m = 0; m < windowCount; ++m)
    {
        if (shouldStop && shouldStop())
            return 0.0;

        buffer.clear();
        // Each level reads 2048 frames starting at its half-second mark, with both channels
        // requested.
        reader.read (&buffer, 0, windowFrames, (juce::int64) ((double) m * 0.5 * rate), true, true);

        double sum = 0.0;

        for (int channel = 0; channel < 2; ++channel)
        {
            const float* samples = buffer.getReadPointer (channel);

            for (int i = 0; i < windowFrames; ++i)
                sum += (double) samples[i] * (double) samples[i];
        }

        // The divisor 4096 is the 2 channels × 2048 frames summed, so this is the RMS over both
        // channels.
        levels[(size_t) m] = (float) std::sqrt (sum / 4096.0);
    }

    // k is the number of half-second levels in the length: 15 s gives 30. When k exceeds
    // windowCount the loop does not run and the start stays 0.
    const auto k = std::max<std::int64_t> (1, (std::int64_t) std::round (2.0 * lengthSeconds));
    float bestScore = -1.0f;
    std::int64_t bestIndex = 0;

    for (std::int64_t w = 0; w + k <= windowCount; ++w)
    {
        float sum = 0.0f, peak = 0.0f, flux = 0.0f;

        for (std::int64_t i = 0; i < k; ++i)
        {
            const float v = levels[(size_t) (w + i)];
            sum += v;
            peak = std::max (peak, v);

            if (i > 0)
                flux += std::abs (v - levels[(size_t) (w + i - 1)]);
        }

        const float kf = (float) k;
        // The score mixes the mean level, the peak and the mean change between neighbours. Because
        // the comparison is strict, ties keep the earliest window.
        const float score = (sum / kf) * 0.72f + peak * 0.2f + (flux / kf) * 0.36f;

        if (score > bestScore)
        {
            bestScore = score;
            bestIndex = w;
        }
    }

    // The window index times 0.5 gives seconds, limited so that the range fits. For example, index
    // 120 in a 70 s file with length 15 gives min(60, 55) = 55.
    return std::max (0.0, std::min ((double) bestIndex * 0.5, std::max (duration - lengthSeconds, 0.0)));
}

namespace
{

constexpr int maxAudioBlockFrames = 1024;
const juce::String cancelledText { "Export cancelled." };

// position counts output-rate frames from the start of the range. samples holds count stereo
// pairs.
struct AudioBlock
{
    std::int64_t position = 0;
    int count = 0;
    std::vector<std::int16_t> samples;   // interleaved left, right
};

/** One frame on its way to the file: its audio, converted, and its picture being drawn. */
struct PendingFrame
{
    std::int64_t index = 0;
    std::vector<AudioBlock> audio;
    // The future becomes ready when the pool has drawn the picture.
    std::future<juce::Image> picture;
};

/** Draws frames on a few threads of its own, or on the caller's thread when it has none.
    Drawing is pure, so the pictures do not depend on which thread drew them. Destroying the
    pool drops frames not yet started and waits for those being drawn. */
class FrameRenderPool
{
public:
    // Each thread sets its own priority and then runs the work loop.
    FrameRenderPool (int numThreads, int priority)
    {
        for (int i = 0; i < numThreads; ++i)
            threads.emplace_back ([this, priority]
            {
                SetThreadPriority (GetCurrentThread(), priority);
                work();
            });
    }

    ~FrameRenderPool()
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            stopping = true;
            // Clearing under the lock destroys the queued tasks unrun, so waiting on their futures
            // would give broken_promise. Then join waits for the draws already running.
            queue.clear();
        }

        wake.notify_all();

        for (auto& thread : threads)
            thread.join();
    }

    bool isEmpty() const noexcept { return threads.empty(); }

    std::future<juce::Image> submit (std::function<juce::Image()> draw)
    {
        std::packaged_task<juce::Image()> task (std::move (draw));
        auto picture = task.get_future();

        // With no threads the draw runs here, and the future is ready on return.
        if (threads.empty())
        {
            task();
            return picture;
        }

        {
            const std::lock_guard<std::mutex> guard (mutex);
            queue.push_back (std::move (task));
        }

        // One sleeper is woken after the lock is released.
        wake.notify_one();
        return picture;
    }

private:
    void work()
    {
        for (;;)
        {
            std::packaged_task<juce::Image()> task;

            {
                std::unique_lock<std::mutex> hold (mutex);
                // The predicate guards against spurious wake-ups. stopping is checked first, so a
                // stop wins over queued work.
                wake.wait (hold, [this] { return stopping || ! queue.empty(); });

                if (stopping)
                    return;

                task = std::move (queue.front());
                queue.pop_front();
            }

            // The draw runs outside the lock so other threads can take tasks meanwhile. A
            // packaged_task stores any exception in the future, and get() rethrows it.
            task();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<juce::Image()>> queue;
    bool stopping = false;
    std::vector<std::thread> threads;
};

/** Reads the exported range block by block at the source rate, feeds each block to the
    analyser, and resamples it linearly to 16-bit stereo at the output rate. */
class ExportAudioReader
{
public:
    ExportAudioReader (juce::AudioFormatReader& sourceReader, double rangeStart, std::uint32_t outputRate,
                       AudioFeatureAnalyser& analyserToFeed)
        : reader (sourceReader),
          analyser (analyserToFeed),
          ratio (sourceReader.sampleRate / (double) outputRate),
          startFrame (sourceReader.sampleRate * rangeStart)
    {
    }

    /** The count output frames from output position written on; false when the file cannot be read. */
    bool read (std::int64_t written, int count, AudioBlock& block)
    {
        // This is the exact source position of output frame written, split into the whole frame
        // first and a fraction.
        const double position = (double) written * ratio + startFrame;
        const auto first = (std::int64_t) std::floor (position);
        // The two extra frames give the interpolation its right neighbour and absorb the
        // fractional offset. For example, count 1024 at ratio 1.088 needs 1115 + 2 = 1117.
        const int need = (int) std::ceil ((double) count * ratio);
        const int frames = need + 2;

        // With avoidReallocating, the buffer keeps its memory from block to block.
        buffer.setSize (2, frames, false, false, true);
        buffer.clear();

        if (! reader.read (&buffer, 0, frames, first, true, true))
            return false;

        // The analyser sees the buffer at the source rate, as read, before resampling.
        analyser.process (buffer);

        block.position = written;
        block.count = count;
        block.samples.resize ((size_t) count * 2);

        const float* channels[2] = { buffer.getReadPointer (0), buffer.getReadPointer (1) };
        // offset is in [0, 1) and places output frame 0 between source frames 0 and 1.
        const double offset = position - (double) first;

        for (int j = 0; j < count; ++j)
        {
            const double p = offset + (double) j * ratio;
            auto i = (std::int64_t) p;
            // Both indices are kept inside the frames read.
            i = std::clamp<std::int64_t> (i, 0, need + 1);
            const auto i2 = std::min<std::int64_t> (i + 1, need + 1);
            const auto fraction = (float) (p - (double) i);

            for (int c = 0; c < 2; ++c)
            {
                const float* s = channels[c];
                float x = s[i] + (s[i2] - s[i]) * fraction;
                // The sample is clipped to [-1, 1] and then scaled so that 1.0 maps to 32767,
                // rounded to nearest.
                x = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
                block.samples[(size_t) j * 2 + (size_t) c] = (std::int16_t) lrintf (x * 32767.0f);
            }
        }

        return true;
    }

private:
    juce::AudioFormatReader& reader;
    AudioFeatureAnalyser& analyser;
    const double ratio;
    const double startFrame;
    juce::AudioBuffer<float> buffer;
};

} // namespace

// Returns an empty string on success, or a message for the user.
juce::String SocialExporter::exportJob (const ExportJob& job, const VisualSession& exportSession,
                                        const juce::String& backgroundVideo, int jobIndex, int jobCount)
{
    const ScopedMediaFoundation mediaFoundation;

    // Media Foundation must be running before MFCreateFile and the sink writer below.
    if (FAILED (mediaFoundation.getMediaFoundationResult()))
        return formatHResultError ("MFStartup", mediaFoundation.getMediaFoundationResult());

    const juce::File output (job.outputFile);
    output.getParentDirectory().createDirectory();

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (job.audioFile)));

    // Written as !(rate > 0) so that a NaN rate is rejected too.
    if (reader == nullptr || ! (reader->sampleRate > 0.0))
        return "The selected export audio format could not be decoded.";

    // A compressed file is decoded through once for its exact length, which takes seconds for a
    // long one: the count stops at the exit request.
    const auto shouldStop = [this] { return threadShouldExit(); };

    if (! countExactLength (*reader, shouldStop))
        return threadShouldExit() ? cancelledText : "The selected export audio format could not be decoded.";
    const double readerRate = reader->sampleRate;
    const double duration = (double) reader->lengthInSamples / readerRate;

    // The highlight search reads the whole file, which takes a while for a long track.
    double start = job.autoHighlight ? findHighlightStart (*reader, job.lengthSeconds, shouldStop) : job.startSeconds;

    if (threadShouldExit())
        return cancelledText;

    // The start is held inside [0, duration].
    start = start > duration ? duration : (start < 0.0 ? 0.0 : start);
    // A job length of 0 or less means the range runs to the end of the file.
    double length = std::max (duration - start, 0.0);

    if (job.lengthSeconds > 0.0)
        length = std::min (length, job.lengthSeconds);

    if (length <= 0.0)
        return "The selected audio range is empty.";

    // Only a source within 1 Hz of 44100 stays at 44100. Every other rate, 22050 for example, is
    // written at 48000.
    const std::uint32_t outputRate = std::abs (readerRate - 44100.0) < 1.0 ? 44100u : 48000u;

    std::unique_ptr<SourceVideoReader> video;

    // A missing background file means the export runs without video, not that it fails.
    if (backgroundVideo.isNotEmpty() && juce::File (backgroundVideo).existsAsFile())
    {
        video = std::make_unique<SourceVideoReader>();

        if (auto error = video->openForExport (backgroundVideo); error.isNotEmpty())
            return error;

        if (threadShouldExit())
            return cancelledText;
    }

    // The file at the destination must be this job's own: it is created here, exclusively, and
    // only then counted as the job's. Whatever has appeared at the path since the queue was
    // accepted (another program's file or link, an earlier job's file of the same name) is
    // neither written through nor, on failure, deleted.
    ComPtr<IMFByteStream> outputFile;
    const auto created = MFCreateFile (MF_ACCESSMODE_WRITE, MF_OPENMODE_FAIL_IF_EXIST, MF_FILEFLAGS_NONE,
                                       job.outputFile.toWideCharPointer(), outputFile.GetAddressOf());

    if (created == HRESULT_FROM_WIN32 (ERROR_FILE_EXISTS))
        return "An export file already exists: " + job.outputFile;

    if (FAILED (created))
        return formatHResultError ("MFCreateFile", created);

    jobCreatedOutput = true;

    ComPtr<IMFSinkWriter> sinkWriter;
    DWORD videoStream = 0, audioStream = 0;

    if (auto error = createSinkWriter (job, outputRate, sinkWriter, videoStream, audioStream, outputFile.Get(),
                                       getEncoderThreadCount());
        error.isNotEmpty())
        return error;

    const int fps = job.preset.fps;
    // There is at least one frame, rounded up. For example, 30 fps over 10.01 s gives 301.
    const auto frameCount = std::max<std::int64_t> (1, (std::int64_t) std::ceil ((double) fps * length));
    const auto totalSamples = (std::int64_t) std::ceil ((double) outputRate * length);

    AudioFeatureAnalyser analyser;
    analyser.prepare (readerRate);
    ExportAudioReader audio (*reader, start, outputRate, analyser);

    std::int64_t samplesWritten = 0;
    // The video clock starts at the audio start and then drifts from it with the analysis.
    double videoClock = start;
    const auto& controls = exportSession.controls;
    const auto fileName = output.getFileName();
    const ExportFrameRenderer renderer (exportSession, job.preset);

    // Frames are prepared in order on this thread (audio, analysis, background video) and drawn
    // ahead by the pool; they reach the file in order, each frame's audio before its picture.
    std::deque<PendingFrame> pending;
    const int renderThreads = getRenderThreadCount();
    // The pool is declared after the renderer, so it is destroyed first. On any early return its
    // destructor drops the queued draws and waits for running ones while the renderer they refer
    // to still exists.
    FrameRenderPool pool (renderThreads, exportThreadPriority);
    // With no threads framesAhead is 0, so each frame is written as soon as it is prepared.
    const auto framesAhead = (size_t) renderThreads * 2;

    const auto writeOldestFrame = [&]() -> juce::String
    {
        auto frame = std::move (pending.front());
        pending.pop_front();

        for (const auto& block : frame.audio)
            if (auto error = writeAudioBlock (sinkWriter.Get(), audioStream, block.samples.data(), block.count,
                                              block.position, (int) outputRate); error.isNotEmpty())
                return error;

        // get() waits for the pool to finish this picture.
        const auto picture = frame.picture.get();

        if (auto error = writeVideoFrame (sinkWriter.Get(), videoStream, picture, frame.index, fps); error.isNotEmpty())
            return error;

        // Progress spans all jobs. For example, job index 1 of 3 at frame 150 of 300 gives (0.5 +
        // 1) / 3 = 0.5.
        const float progress = ((float) (frame.index + 1) / (float) frameCount + (float) jobIndex) / (float) jobCount;
        publishStatus (2, progress, jobIndex, jobCount, "Rendering " + fileName, job.outputFile);
        return {};
    };

    for (std::int64_t f = 0; f < frameCount; ++f)
    {
        if (threadShouldExit())
            return cancelledText;

        PendingFrame frame;
        frame.index = f;

        // target is the total number of output samples through the end of frame f. Each frame
        // carries audio up to its own end time, for example 1470 per frame at 44100 Hz and 30 fps,
        // with the rounding spread across frames.
        const auto target = std::min ((std::int64_t) std::ceil ((double) (f + 1) * (double) outputRate / (double) fps), totalSamples);

        while (samplesWritten < target)
        {
            AudioBlock block;
            // A frame's audio is split into blocks of at most 1024 frames.
            const int count = (int) std::min<std::int64_t> (target - samplesWritten, maxAudioBlockFrames);

            if (! audio.read (samplesWritten, count, block))
                return "Could not decode the export audio source.";

            frame.audio.push_back (std::move (block));
            samplesWritten += count;
        }

        // The snapshot is taken after this frame's audio has been analysed.
        const auto snapshot = analyser.getSnapshot();
        // The picture's time starts at 0 for every export, separate from where the range starts in
        // the file.
        const double t = (double) f / (double) fps;
        juce::Image background;

        if (video != nullptr && video->isOpen())
        {
            // The video plays at 0.45 to 1.35 times real speed, faster with energy and buildup and
            // slower in silence.
            const double rate = juce::jlimit (0.45, 1.35, 0.78 + 0.38 * (double) snapshot.energy
                                                          + 0.16 * (double) snapshot.buildup
                                                          - 0.32 * (double) snapshot.silence);

            // Strong snares and drops jump the video forward, by amounts set by the chaos and
            // cut-rate controls.
            if (snapshot.snareHit * controls.snareReact * controls.reactivity > 0.58f)
                videoClock += (double) controls.chaos * 0.12 + 0.08;

            if (snapshot.drop > 0.62f)
                videoClock += (double) controls.cutRate * 0.22 + 0.18;

            background = video->frameAt (videoClock, shouldStop);
            // The clock advances after the fetch, so the first frame shows the video at the range
            // start.
            videoClock += rate / (double) fps;
        }

        // The renderer is captured by reference and the snapshot and background by value, so the
        // draw does not depend on this loop's variables changing.
        frame.picture = pool.submit ([&renderer, t, snapshot, background]
                                     {
                                         return renderer.render (t, snapshot, background.isValid() ? &background : nullptr);
                                     });
        pending.push_back (std::move (frame));

        // At most framesAhead frames stay pending, which bounds the memory held by pictures drawn
        // ahead.
        while (pending.size() > framesAhead)
            if (auto error = writeOldestFrame(); error.isNotEmpty())
                return error;
    }

    // The frames still pending are written in order, checking for a cancel between them.
    while (! pending.empty())
    {
        if (threadShouldExit())
            return cancelledText;

        if (auto error = writeOldestFrame(); error.isNotEmpty())
            return error;
    }

    // Finalising rewrites the whole file to put its index first; a file that is to be deleted is not worth it.
    if (threadShouldExit())
        return cancelledText;

    // The file is complete only after Finalize.
    if (const auto hr = sinkWriter->Finalize(); FAILED (hr))
        return formatHResultError ("Finalize MP4", hr);

    return {};
}

} // namespace auralumen
