/*
 * Tests buildSocialExportJobs, which turns an audio file, an output folder and the export settings
 * into a list of ExportJob entries, one per chosen target. The cases cover which targets the
 * buttons and toggles pick, how list ids map to frame rate, clip length, bit rate and reframing,
 * and how output names are formed from the audio file's name. Jobs are built from fixed paths
 * alone, so no file needs to exist.
 */
#include "editor/SocialExportJobs.h"

#include <gtest/gtest.h>

using namespace auralumen;

namespace
{
// The name mixes spaces and parentheses, so the two naming styles can be told apart: target
// exports turn them into underscores, while a recording keeps the name as it is.
const juce::File song ("/music/My Song (Final Mix).wav");
const juce::File folder ("/exports");

// Reduces jobs to output file names in list order, so the expectations also check target order.
juce::StringArray namesOf (const std::vector<ExportJob>& jobs)
{
    juce::StringArray names;
    for (const auto& job : jobs)
        names.add (juce::File (job.outputFile).getFileName());
    return names;
}
}

TEST (SocialExportJobs, TheTwoNamedExamples)
{
    SocialExportSettings selected;
    selected.targetsOn = { true, false, false };
    // With only the first target on and a fixed length, one job is made: a 15-second highlight at
    // 1080 by 1920, with the length in its name.
    selected.lengthId = 4;   // "15-second Teaser"

    const auto teaser = buildSocialExportJobs (song, folder, selected);
    ASSERT_EQ (teaser.size(), 1u);
    EXPECT_EQ (teaser[0].outputFile, "/exports/My_Song_Final_Mix_VERTICAL_9x16_HIGHLIGHT_15s.mp4");
    EXPECT_EQ (teaser[0].audioFile, song.getFullPathName());
    EXPECT_EQ (teaser[0].lengthSeconds, 15.0);
    EXPECT_TRUE (teaser[0].autoHighlight);
    EXPECT_EQ (teaser[0].startSeconds, 0.0);
    EXPECT_EQ (teaser[0].preset.kind, 0);
    EXPECT_EQ (teaser[0].preset.width, 1080);
    EXPECT_EQ (teaser[0].preset.height, 1920);

    SocialExportSettings record;
    record.recording = true;
    record.lengthId = 4;   // ignored by a recording
    record.targetsOn = { true, true, false };

    // A recording gives one 16:9 job of preset kind 2 no matter which toggles are on, and a length
    // of zero means it covers the whole track.
    const auto recording = buildSocialExportJobs (song, folder, record);
    ASSERT_EQ (recording.size(), 1u);
    EXPECT_EQ (recording[0].outputFile, "/exports/My Song (Final Mix)_AURALUMEN_RECORDING_16x9.mp4");
    EXPECT_EQ (recording[0].lengthSeconds, 0.0);
    EXPECT_FALSE (recording[0].autoHighlight);
    EXPECT_EQ (recording[0].preset.kind, 2);
}

TEST (SocialExportJobs, ButtonsChooseTheirTargets)
{
    struct Case
    {
        bool allTargets, recording, youtubeOnly;
        std::array<bool, 3> toggles;
        juce::StringArray expected;
    };

    // The cases show: allTargets gives all three in vertical, square, YouTube order; otherwise the
    // toggles choose, and all off gives no jobs; youtubeOnly gives only the 16:9 target whatever
    // the toggles; recording gives only the recording job.
    const Case cases[] = {
        { true, false, false, { false, false, false },
          { "My_Song_Final_Mix_VERTICAL_9x16.mp4", "My_Song_Final_Mix_SQUARE_1x1.mp4", "My_Song_Final_Mix_YOUTUBE_16x9.mp4" } },
        { false, false, false, { false, true, true }, { "My_Song_Final_Mix_SQUARE_1x1.mp4", "My_Song_Final_Mix_YOUTUBE_16x9.mp4" } },
        { false, false, false, { false, false, false }, {} },
        { false, false, true, { true, true, false }, { "My_Song_Final_Mix_YOUTUBE_16x9.mp4" } },
        { false, true, false, { false, false, false }, { "My Song (Final Mix)_AURALUMEN_RECORDING_16x9.mp4" } },
    };

    for (const auto& c : cases)
    {
        SocialExportSettings settings;
        settings.allTargets = c.allTargets;
        settings.recording = c.recording;
        settings.youtubeOnly = c.youtubeOnly;
        settings.targetsOn = c.toggles;
        EXPECT_EQ (namesOf (buildSocialExportJobs (song, folder, settings)), c.expected);
    }
}

TEST (SocialExportJobs, BoxesGiveRateLengthBitRateAndReframing)
{
    struct Case
    {
        int fpsId, lengthId, qualityId;
        bool smartReframe;
        int fps;
        double length;
        int bitRate;
        int focusMode;
    };

    // A length of 0.0 means the whole track, and autoHighlight is on only when a length is set. Id
    // 0 gives 24 fps and 12000000, ids past the lists give 60 fps and 24000000 with the whole
    // track, and audio is 256000 in every case.
    const Case cases[] = {
        { 1, 1, 1, true, 24, 0.0, 6000000, 1 },
        { 3, 2, 2, true, 30, 8.0, 12000000, 1 },
        { 5, 8, 3, false, 60, 60.0, 12000000, 0 },
        { 4, 9, 4, true, 50, 0.0, 24000000, 1 },      // "Custom" length: the whole track
        { 2, 7, 5, true, 25, 45.0, 24000000, 1 },     // "Custom" quality
        { 0, 0, 0, true, 24, 0.0, 12000000, 1 },      // nothing selected
        { 9, 99, 99, true, 60, 0.0, 24000000, 1 },    // ids past the lists
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fpsId) + "/" + juce::String (c.lengthId) + "/" + juce::String (c.qualityId));
        SocialExportSettings settings;
        settings.allTargets = true;
        settings.fpsId = c.fpsId;
        settings.lengthId = c.lengthId;
        settings.qualityId = c.qualityId;
        settings.smartReframe = c.smartReframe;

        const auto jobs = buildSocialExportJobs (song, folder, settings);
        ASSERT_EQ (jobs.size(), 3u);

        for (const auto& job : jobs)
        {
            EXPECT_EQ (job.preset.fps, c.fps);
            EXPECT_EQ (job.lengthSeconds, c.length);
            EXPECT_EQ (job.autoHighlight, c.length > 0.0);
            EXPECT_EQ (job.videoBitRate, c.bitRate);
            EXPECT_EQ (job.audioBitRate, 256000);
            EXPECT_EQ (job.preset.focusMode, c.focusMode);
        }
    }
}

TEST (SocialExportJobs, NamesOfAwkwardAudioFiles)
{
    struct Case
    {
        const char* audio;
        const char* expected;
    };

    // The base is the name up to its last dot unless that dot starts the name.
    const Case cases[] = {
        { "/m/.hidden", ".hidden_AURALUMEN_RECORDING_16x9.mp4" },
        { "/m/track.final.flac", "track.final_AURALUMEN_RECORDING_16x9.mp4" },
        { "/m/no extension", "no extension_AURALUMEN_RECORDING_16x9.mp4" },
    };

    for (const auto& c : cases)
    {
        SocialExportSettings settings;
        settings.recording = true;
        // A recording keeps the base name unchanged, so these cases test only how the base is cut
        // from the audio file's name.
        const auto jobs = buildSocialExportJobs (juce::File (c.audio), folder, settings);
        ASSERT_EQ (jobs.size(), 1u);
        EXPECT_EQ (juce::File (jobs[0].outputFile).getFileName(), juce::String (c.expected)) << c.audio;
    }
}
