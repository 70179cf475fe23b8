#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <string>

namespace auralumen
{

/** The shape, size, frame rate and reframing settings of one exported picture. */
struct ExportPreset
{
    std::uint8_t kind = 2;          // 0 vertical 9:16, 1 square 1:1, 2 landscape 16:9
    int width = 1920;
    int height = 1080;
    int fps = 30;
    std::uint8_t focusMode = 1;     // 0 centre, 1 and 2 subject box centre, 3 focus point with zoom
    float focusX = 0.5f;
    float focusY = 0.5f;
    float zoom = 1.0f;
    float subjectX = 0.05f;
    float subjectY = 0.05f;
    float subjectWidth = 0.9f;
    float subjectHeight = 0.9f;
};

/** One MP4 file to be made. A length of 0 exports to the end of the track. */
struct ExportJob
{
    juce::String audioFile;
    juce::String outputFile;
    ExportPreset preset;
    double startSeconds = 0.0;
    double lengthSeconds = 0.0;
    bool autoHighlight = false;
    int videoBitRate = 12000000;
    int audioBitRate = 256000;
};

ExportPreset makeExportPreset (std::uint8_t kind, std::uint8_t sizeStep);

/** Vertical, square and landscape, in that order. */
std::array<ExportPreset, 3> makeDefaultExportPresets();

bool isExportPresetValid (const ExportPreset& preset) noexcept;

/** The normalised part (left, top, width, height) of a source picture that fills the preset's shape. */
juce::Rectangle<float> computeExportCrop (double sourceAspect, const ExportPreset& preset,
                                          juce::Rectangle<float> subjectBox) noexcept;

/** A file name (no folder) made of the base name's ASCII letters, digits, '-' and '_', and the shape's suffix. */
std::string makeExportFileName (const std::string& baseNameUtf8, std::uint8_t kind);

/** Index of a style name in the style list (exact, case-sensitive), 0 ("AUTO") when it is not there. */
int styleIndexForName (const std::string& nameUtf8);

} // namespace auralumen
