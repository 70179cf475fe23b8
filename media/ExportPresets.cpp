/*
 * Builds the shape and reframing settings of each export and the values derived from them.
 * makeExportPreset picks the picture size and a default subject box for each kind.
 * isExportPresetValid gates computeExportCrop, which fits the preset's aspect ratio inside the
 * source picture and places the crop around a centre chosen by focusMode. makeExportFileName and
 * styleIndexForName turn user strings into an output file name and a style index.
 */
#include "media/ExportPresets.h"

#include "engine/VisualControls.h"

namespace auralumen
{

ExportPreset makeExportPreset (std::uint8_t kind, std::uint8_t sizeStep)
{
    ExportPreset preset;
    preset.kind = kind;
    // sizeStep multiplies both sides: step 0 gives 1080x1920 for vertical, and step 1 gives
    // 2160x3840.
    const int scale = 1 + sizeStep;

    auto setShape = [&preset] (int w, int h, float x, float y, float bw, float bh)
    {
        preset.width = w;
        preset.height = h;
        preset.subjectX = x;
        preset.subjectY = y;
        preset.subjectWidth = bw;
        preset.subjectHeight = bh;
    };

    switch (kind)
    {
        case 0:  setShape (1080 * scale, 1920 * scale, 0.08f, 0.08f, 0.74f, 0.72f); break;
        case 1:  setShape (1080 * scale, 1080 * scale, 0.07f, 0.07f, 0.86f, 0.86f); break;
        case 2:  setShape (1920 * scale, 1080 * scale, 0.05f, 0.05f, 0.9f, 0.9f); break;
        // An unknown kind ignores sizeStep and gets 1920x1080, but preset.kind keeps the value
        // that was passed in.
        default: setShape (1920, 1080, 0.05f, 0.05f, 0.9f, 0.9f); break;
    }

    return preset;
}

std::array<ExportPreset, 3> makeDefaultExportPresets()
{
    return { makeExportPreset (0, 0), makeExportPreset (1, 0), makeExportPreset (2, 0) };
}

bool isExportPresetValid (const ExportPreset& preset) noexcept
{
    // Only these five frame rates pass, and a zoom below 1 is refused, so a valid preset never
    // enlarges the crop beyond the fitted size.
    const bool rateOk = preset.fps == 24 || preset.fps == 25 || preset.fps == 30 || preset.fps == 50 || preset.fps == 60;
    return preset.width > 0 && preset.height > 0 && rateOk && preset.zoom >= 1.0f;
}

namespace
{
    /** Upper bound first, then lower, as the crop rules want. */
    double clampUpperFirst (double value, double lower, double upper) noexcept
    {
        // The order only matters when the bounds cross, which cannot happen here because x and y
        // are clamped first, so 1 - x stays at or above 0.
        if (value > upper) return upper;
        if (value < lower) return lower;
        return value;
    }
}

juce::Rectangle<float> computeExportCrop (double sourceAspect, const ExportPreset& preset,
                                          juce::Rectangle<float> subjectBox) noexcept
{
    // The negated comparison also catches NaN; any rejected input gets the whole source frame.
    if (! (sourceAspect > 0.0) || ! isExportPresetValid (preset))
        return { 0.0f, 0.0f, 1.0f, 1.0f };

    const double x = clampUpperFirst (subjectBox.getX(), 0.0, 1.0);
    const double y = clampUpperFirst (subjectBox.getY(), 0.0, 1.0);
    // Keeps the box inside the picture: x 0.8 with width 0.5 becomes width 0.2.
    const double w = clampUpperFirst (subjectBox.getWidth(), 0.0, 1.0 - x);
    const double h = clampUpperFirst (subjectBox.getHeight(), 0.0, 1.0 - y);

    const double targetAspect = (double) preset.width / (double) preset.height;
    double cropWidth = 1.0, cropHeight = 1.0;

    // Example: a 16:9 source (1.778) into a 9:16 target (0.5625) gives cropWidth 0.316 and full
    // height; a square source into 16:9 gives cropHeight 0.5625.
    if (sourceAspect > targetAspect)
        cropWidth = targetAspect / sourceAspect;
    else
        cropHeight = sourceAspect / targetAspect;

    double centreX = 0.5, centreY = 0.5;

    if (preset.focusMode == 1 || preset.focusMode == 2)
    {
        centreX = x + w / 2.0;
        centreY = y + h / 2.0;
    }
    else if (preset.focusMode == 3)
    {
        centreX = preset.focusX;
        centreY = preset.focusY;
        // Zoom 2 halves each side around the focus point.
        cropWidth /= preset.zoom;
        cropHeight /= preset.zoom;
    }

    // Shifts a crop that would overhang back inside: a centre of 0.9 with size 0.316 starts at
    // 0.742, which is past 0.684, so it becomes 0.684.
    auto place = [] (double centre, double size)
    {
        const double start = centre - size / 2.0;
        if (start > 1.0 - size) return 1.0 - size;
        if (start < 0.0) return 0.0;
        return start;
    };

    return { (float) place (centreX, cropWidth), (float) place (centreY, cropHeight),
             (float) cropWidth, (float) cropHeight };
}

std::string makeExportFileName (const std::string& baseNameUtf8, std::uint8_t kind)
{
    std::string stem;

    // Bytes outside ASCII (for example, UTF-8 sequences) are dropped. A space becomes '_' only
    // after some kept text and never twice in a row, so "My  Song!" becomes "My_Song", while "Song
    // " becomes "Song_".
    for (const unsigned char c : baseNameUtf8)
    {
        const bool asciiAlnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');

        if (asciiAlnum || c == '-' || c == '_')
            stem += (char) c;
        else if (c == ' ' && ! stem.empty() && stem.back() != '_')
            stem += '_';
    }

    if (stem.empty())
        stem = "Auralumen";

    switch (kind)
    {
        case 0:  return stem + "_VERTICAL_9x16.mp4";
        case 1:  return stem + "_SQUARE_1x1.mp4";
        case 2:  return stem + "_YOUTUBE_16x9.mp4";
        default: return stem + ".mp4";
    }
}

int styleIndexForName (const std::string& nameUtf8)
{
    const auto& names = getStyleNames();

    // The first exact match wins, and a missing name falls back to index 0.
    for (int i = 0; i < names.size(); ++i)
        if (nameUtf8 == names[i].toRawUTF8())
            return i;

    return 0;
}

} // namespace auralumen
