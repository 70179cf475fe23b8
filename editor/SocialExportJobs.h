#pragma once

#include "media/ExportPresets.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace auralumen
{

/** What the SOCIAL page and the pressed button say about an export queue. Combo box
    ids count from 1; an id outside its list is clamped into it. */
struct SocialExportSettings
{
    bool allTargets = false;
    bool recording = false;
    bool youtubeOnly = false;
    std::array<bool, 3> targetsOn { true, true, true };   // vertical, square, landscape
    bool smartReframe = true;
    int lengthId = 1;
    int qualityId = 2;
    int fpsId = 3;
};

/** Frames per second of an export frame-rate id (1 "24 FPS" … 5 "60 FPS"). */
int exportFpsForId (int fpsId) noexcept;

/** Seconds of an export length id; 0 exports the whole track ("Full Track", "Custom"). */
double exportLengthForId (int lengthId) noexcept;

/** Video bit rate of an export quality id. */
int exportVideoBitRateForId (int qualityId) noexcept;

/** The jobs of one export queue: one per chosen target, in the order vertical, square,
    landscape, each writing into the folder a file named after the audio file. */
std::vector<ExportJob> buildSocialExportJobs (const juce::File& audioFile, const juce::File& folder,
                                              const SocialExportSettings& settings);

} // namespace auralumen
