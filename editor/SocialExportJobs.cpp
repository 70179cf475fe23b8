/*
 * Maps the SOCIAL page's combo-box ids to a frame rate, a clip length and a video bit rate, and
 * turns one set of settings into a queue of export jobs. buildSocialExportJobs walks the first
 * three default presets, keeps the chosen ones, sets each one's rate and reframing mode, and names
 * its output after the audio file's base name. Recording or YouTube-only keeps just the landscape
 * preset, and a recording always exports the whole track.
 */
#include "editor/SocialExportJobs.h"

namespace auralumen
{

int exportFpsForId (int fpsId) noexcept
{
    static constexpr int rates[] = { 24, 25, 30, 50, 60 };
    // Ids count from 1, so the index is id - 1 clamped to 0..4: id 3 gives 30, id 0 or below gives
    // 24, and id 9 gives 60.
    return rates[juce::jlimit (0, 4, fpsId - 1)];
}

double exportLengthForId (int lengthId) noexcept
{
    // The last item, "Custom", exports the whole track.
    static constexpr double seconds[] = { 0.0, 8.0, 10.0, 15.0, 20.0, 30.0, 45.0, 60.0, 0.0 };
    // Id 1 and id 9 (and anything clamped onto them) give 0, the whole track; id 4 gives 15.
    return seconds[juce::jlimit (0, 8, lengthId - 1)];
}

int exportVideoBitRateForId (int qualityId) noexcept
{
    if (qualityId == 1)
        return 6000000;

    // Quality 1 gives 6 Mbit/s, 4 and above give 24 Mbit/s, and every other id, including 0 and
    // negatives, gives 12 Mbit/s.
    return qualityId >= 4 ? 24000000 : 12000000;
}

std::vector<ExportJob> buildSocialExportJobs (const juce::File& audioFile, const juce::File& folder,
                                              const SocialExportSettings& settings)
{
    std::vector<ExportJob> jobs;
    const auto fps = exportFpsForId (settings.fpsId);
    const auto baseName = audioFile.getFileNameWithoutExtension();
    const auto base = baseName.toStdString();
    const auto presets = makeDefaultExportPresets();
    // A recording ignores lengthId and always gets 0, so it never becomes a highlight.
    const auto length = settings.recording ? 0.0 : exportLengthForId (settings.lengthId);
    constexpr int landscape = 2;

    // Index i is both the preset index and the targetsOn index, so the preset list needs at least
    // three entries in the same order as targetsOn.
    for (int i = 0; i < 3; ++i)
    {
        const bool landscapeOnly = settings.recording || settings.youtubeOnly;
        const bool wanted = landscapeOnly ? i == landscape
                                          : (settings.allTargets || settings.targetsOn[static_cast<size_t> (i)]);
        if (! wanted)
            continue;

        auto preset = presets[static_cast<size_t> (i)];
        preset.fps = fps;
        preset.focusMode = settings.smartReframe ? 1 : 0;

        auto name = settings.recording ? baseName + "_AURALUMEN_RECORDING_16x9.mp4"
                                       : juce::String::fromUTF8 (makeExportFileName (base, preset.kind).c_str());

        if (length > 0.0)
            name = name.dropLastCharacters (4) + "_HIGHLIGHT_" + juce::String (juce::roundToInt (length)) + "s.mp4";

        ExportJob job;
        job.audioFile = audioFile.getFullPathName();
        job.outputFile = folder.getChildFile (name).getFullPathName();
        job.preset = preset;
        job.startSeconds = 0.0;
        job.lengthSeconds = length;
        // Only a clip export is a highlight; every job starts at 0 seconds.
        job.autoHighlight = length > 0.0;
        job.videoBitRate = exportVideoBitRateForId (settings.qualityId);
        job.audioBitRate = 256000;
        jobs.push_back (std::move (job));
    }

    return jobs;
}

} // namespace auralumen
