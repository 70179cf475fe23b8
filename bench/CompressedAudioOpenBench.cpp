#include "engine/AudioFormats.h"
#include "engine/AuralumenAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <memory>

namespace
{
    bool runFfmpeg (const juce::StringArray& arguments)
    {
        juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y" };
        command.addArray (arguments);
        juce::ChildProcess process;

        if (! process.start (command))
            return false;

        process.readAllProcessOutput();
        return process.waitForProcessToFinish (600000) && process.getExitCode() == 0;
    }

    /** 128 kbit/s stereo MP3s of a two-tone signal, made once per process by the ffmpeg command
        (one minute encoded, repeated to the length without encoding again) and removed at exit. */
    struct Mp3Files
    {
        ~Mp3Files() { folder.deleteRecursively(); }

        static Mp3Files& get()
        {
            static Mp3Files files;
            return files;
        }

        juce::File file (int minutes)
        {
            if (auto found = made.find (minutes); found != made.end())
                return found->second;

            folder.createDirectory();
            const auto minute = folder.getChildFile ("minute.mp3");

            if (! minute.existsAsFile())
                runFfmpeg ({ "-f", "lavfi", "-i", "sine=f=220:r=44100:d=60", "-f", "lavfi", "-i", "sine=f=331:r=44100:d=60",
                             "-filter_complex", "[0][1]join=inputs=2:channel_layout=stereo",
                             "-c:a", "libmp3lame", "-b:a", "128k", minute.getFullPathName() });

            const auto result = folder.getChildFile (juce::String (minutes) + " minutes.mp3");

            if (! runFfmpeg ({ "-stream_loop", juce::String (minutes - 1), "-i", minute.getFullPathName(), "-c", "copy",
                               result.getFullPathName() }))
                return {};

            made[minutes] = result;
            return result;
        }

        juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("auralumen-mp3-bench", "") };
        std::map<int, juce::File> made;
    };

    /** The file of the benchmark's length argument in minutes, or none (the run is skipped). */
    juce::File fileFor (benchmark::State& state)
    {
        const auto file = Mp3Files::get().file ((int) state.range (0));

        if (! file.existsAsFile())
            state.SkipWithError ("ffmpeg could not make the file");

        return file;
    }

    std::unique_ptr<juce::AudioFormatReader> openWithProgramFormats (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        auralumen::registerAudioFormats (formats);
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }
}

// Opening a chosen MP3 with the program's formats and reading its length, as the editor does on
// the message thread; with the exact count, as the workers do before they decode a compressed
// file through (the cost that the message thread no longer bears). Argument: minutes.
static void BM_OpenMp3 (benchmark::State& state, bool countExactly)
{
    const auto file = fileFor (state);

    if (! file.existsAsFile())
        return;

    for (auto _ : state)
    {
        const auto reader = openWithProgramFormats (file);

        if (reader == nullptr || (countExactly && ! auralumen::countExactLength (*reader, {})))
        {
            state.SkipWithError ("the file could not be opened or counted");
            return;
        }

        benchmark::DoNotOptimize ((double) reader->lengthInSamples / reader->sampleRate);
    }
}

BENCHMARK_CAPTURE (BM_OpenMp3, EditorOpensChosenFile, false)->Arg (8)->Arg (180)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (BM_OpenMp3, WorkerCountsExactLength, true)->Arg (8)->Iterations (5)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE (BM_OpenMp3, WorkerCountsExactLength, true)->Arg (180)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// The standalone processor's loadStandaloneAudio on the message thread, including the stop of
// the previous load's job that each call asks for. Argument: minutes.
static void BM_LoadStandaloneAudioCall (benchmark::State& state)
{
    const auto file = fileFor (state);

    if (! file.existsAsFile())
        return;

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    AuralumenAudioProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    for (auto _ : state)
        benchmark::DoNotOptimize (processor.loadStandaloneAudio (file).wasOk());
}

BENCHMARK (BM_LoadStandaloneAudioCall)->Arg (8)->Arg (180)->Unit (benchmark::kMillisecond)->UseRealTime();
