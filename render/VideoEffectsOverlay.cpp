/*
 * Paints a translucent effects layer over the video from one VisualFrameState: a wash, the
 * procedural figure, pulse rings, a wave line, particles, scanlines with a scan band and flash,
 * machine-mood rays and shards, the style's decoration pattern, then a vignette. update() stores
 * the state and, while the overlay is on screen and visible, asks `layer` to paint a copy of that
 * state with paintLayer; paint() then only lays the pinned picture over the component. Off screen,
 * paint() calls paintLayer directly at the component's size. paintLayer returns false when it
 * draws nothing, for a zero-sized area or an effects control at zero.
 */
#include "render/VideoEffectsOverlay.h"

#include "render/ColourAlpha.h"
#include "render/Lcg48.h"
#include "render/RenderMath.h"
#include "render/SoftwareRenderer.h"
#include "render/StyleTables.h"

#include <algorithm>
#include <cmath>

namespace auralumen
{

namespace
{

using rendermath::twoPi;
using rendermath::clamp01;
// The style index that always gets full machine mood further down.
constexpr std::uint32_t machineDreamStyle = 30;

} // namespace

VideoEffectsOverlay::~VideoEffectsOverlay() = default;

void VideoEffectsOverlay::update (const VisualFrameState& newState)
{
    // Stored before the visibility checks, so that an off-screen paint or a later resize still
    // works from the newest state.
    frameState = newState;

    if (isOnScreen (*this))
    {
        // While nobody can see it no layer is drawn; the next update after it shows draws again.
        if (! visibility.canBeSeen())
            return;

        layer.pinLatest();
        requestLayer();
    }

    repaint();
}

void VideoEffectsOverlay::resized()
{
    if (visibility.canBeSeen())
        requestLayer();
}

void VideoEffectsOverlay::requestLayer()
{
    // The lambda captures its own copy of frameState, so the layer paints the state as it was at
    // this request even if update() replaces frameState meanwhile.
    layer.request (getWidth(), getHeight(), 0, [state = frameState] (juce::Graphics& g, int width, int height)
    {
        return paintLayer (g, state, width, height);
    });
}

void VideoEffectsOverlay::paint (juce::Graphics& g)
{
    // On screen the layer is drawn in the background; the paint only lays it over.
    if (! isOnScreen (*this))
    {
        // Drawn straight into the given context at the component's current size, with no layer
        // involved.
        paintLayer (g, frameState, getWidth(), getHeight());
        return;
    }

    // Before any layer picture exists, nothing is laid over the video.
    if (const auto picture = layer.getPinned(); picture.image.isValid())
        BackgroundPainter::drawPicture (g, picture.image, getLocalBounds());
}

bool VideoEffectsOverlay::paintLayer (juce::Graphics& g, const VisualFrameState& s, int W, int H)
{
    const float w = (float) W;
    const float h = (float) H;

    // A zero or negative size draws nothing and reports false.
    if (w <= 0.0f || h <= 0.0f)
        return false;

    const float I = intensityCurve (s.intensity);
    const float Mc = motionCurve (s.motion);
    const float C = chaosCurve (s.chaos);
    const float U = cutRateCurve (s.cutRate);
    const float col = clamp01 (s.colour) * 0.82f;
    // fx = sin(effects·π/2) rises fastest near zero: effects 0 gives 0, 0.5 gives about 0.707, 1
    // gives 1. Nearly every alpha below is scaled by it.
    const float fx = std::sin (clamp01 (s.effects) * 1.5707964f);
    // Motion-scaled time drives the hue drift, wave phase and shard cycling, so motion 0 freezes
    // those phases.
    const float mt = Mc * s.time;

    // The clean pass: the video shows untreated.
    if (fx <= 0.0001f)
        return false;

    const auto look = getStyleLook (s.styleIndex);
    const auto& c = look.coefficients;

    // The master reactivity is deliberately not clamped here.
    const float snare = s.snareHit * s.snareReact * s.reactivity;
    const float hat = s.hatHit * s.hatReact * s.reactivity;
    const float voc = s.vocalReact * s.vocal * s.reactivity;
    // For example, energy 0.5, drop 0 and rms 0.5 give 0.39 + 0.14 = 0.53.
    const float energyMix = std::clamp (0.78f * s.energy + 0.42f * s.drop + 0.28f * s.rms, 0.0f, 1.0f);
    // The bass term decays along the beat: exp(-8·beatPhase) is 1 at phase 0 and about 0.135 at
    // phase 0.25. The kick term is added without decay.
    const float pulse = std::exp (-8.0f * s.beatPhase) * s.bassReact * s.bass * s.reactivity
                          + s.kickReact * s.kickHit * s.reactivity;

    // With non-negative terms the hue wraps into 0..1; at 0.035 per unit of mt it goes round once
    // about every 28.6 units.
    const float hue = std::fmod (c[0] + col + 0.035f * mt + 0.08f * s.spectralMotion, 1.0f);
    const auto base = juce::Colour::fromHSV (hue, c[1], 1.0f, 1.0f);
    const juce::Rectangle<float> whole (0.0f, 0.0f, w, h);

    // Wash.
    g.setColour (colourAtAlpha (base, (0.46f * c[2] + 0.025f + 0.18f * I) * fx));
    g.fillRect (whole);

    // Procedural figure. Its drives carry the per-instrument reactivity only.
    {
        // Controls pass through raw, since paintProceduralFrame receives reactivity as its own
        // field; the scene id doubles as the seed.
        ProceduralFrameInput input;
        input.fractalVariant = s.fractalVariant;
        input.styleIndex = s.styleIndex;
        input.seed = s.sceneId;
        input.intensity = s.intensity;
        input.motion = s.motion;
        input.chaos = s.chaos;
        input.effects = s.effects;
        input.energyMix = energyMix;
        input.colour = s.colour;
        input.bass = s.bass;
        input.mid = s.mid;
        input.treble = s.treble;
        input.onset = s.onset;
        input.kickDrive = s.kickHit * s.kickReact;
        input.snareDrive = s.snareHit * s.snareReact;
        input.hatDrive = s.hatHit * s.hatReact;
        input.spectralMotion = s.spectralMotion;
        input.stereoWidth = s.stereoWidth;
        input.beatPhase = s.beatPhase;
        input.reactivity = s.reactivity;
        paintProceduralFrame (g, whole, input, (double) s.time);
    }

    // Pulse rings.
    const float cx = w * 0.5f;
    const float cy = h * 0.5f;
    const float m = std::min (w, h);

    g.setColour (colourAtAlpha (base, (0.14f * s.bass + 0.018f) * fx * (c[5] + 0.35f)));

    for (int i = 0; i < 3; ++i)
    {
        // Diameters grow by 0.22·m per ring; with m = 1000 and no pulse the rings measure 240, 460
        // and 680 pixels, and a pulse of 1 adds 160 to each.
        const float d = (0.12f + 0.11f * (float) i + 0.08f * pulse) * m * 2.0f;
        g.drawEllipse (cx - d / 2.0f, cy - d / 2.0f, d, d, 2.4f * s.bass + 0.7f);
    }

    // Wave line.
    {
        juce::Path wave;
        const float amplitude = m * (0.09f * s.mid + 0.01f + 0.035f * I + 0.1f * voc);

        // 72 points with v = j/71 run from the left edge to exactly the right edge.
        for (int j = 0; j < 72; ++j)
        {
            const float v = (float) j / 71.0f;
            const juce::Point<float> p (w * v, cy + std::sin (v * (14.0f + 18.0f * C) + 7.0f * mt) * amplitude);

            if (j == 0)
                wave.startNewSubPath (p);
            else
                wave.lineTo (p);
        }

        g.setColour (colourAtAlpha (base.contrasting (0.45f), (0.17f * s.mid + 0.018f) * fx * (c[6] + 0.4f)));
        g.strokePath (wave, juce::PathStrokeType (2.8f * s.mid + 0.8f, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::butt));
    }

    // Particles, reseeded 24 times per second.
    if (s.treble > 0.03f)
    {
        // Seeding from the 1/24-second tick and the scene id makes the same scene at the same tick
        // scatter the same particles, so repaints of a frame agree.
        Lcg48 random (floorToUnsigned64 ((double) (24.0f * s.time)) ^ s.sceneId);
        // With chaos, intensity, treble and hat all at 0.5 this gives 14 + 9 + 11 + 19 + 4 = 57
        // particles.
        const int count = juce::roundToInt (28.0f * C + 18.0f * I + 22.0f * s.treble + 38.0f * hat) + 4;

        g.setColour (colourAtAlpha (juce::Colours::white, (0.25f * s.treble + 0.018f) * fx * (0.55f * c[8] + 0.45f)));

        for (int i = 0; i < count; ++i)
        {
            const float r1 = random.nextUnit();
            const float r2 = random.nextUnit();
            const float r3 = random.nextUnit();
            const float radius = 0.6f + r3 * (2.8f * s.treble + 1.4f);
            g.fillEllipse (r1 * w - radius, r2 * h - radius, 2.0f * radius, 2.0f * radius);
        }
    }

    if (fx > 0.005f)
    {
        // Scanlines: 1 pixel while fx < 0.5, 2 pixels above.
        const int k = juce::roundToInt ((7.0f * c[9] + 5.0f) * fx + 4.0f * C);
        // The count k grows with fx, c9 and chaos, so lines crowd together; c9 = 0.1, fx = 1 and
        // chaos 0.3 give k = 7 and a spacing of 7. The spacing never drops below 2.
        const int spacing = std::max (14 - k, 2);
        const int lineHeight = juce::roundToInt (fx) + 1;

        g.setColour (colourAtAlpha (juce::Colours::black, (0.34f * c[9] + 0.035f) * fx));

        for (int y = 0; y < H; y += spacing)
            g.fillRect (0, y, W, lineHeight);

        // Scan band, wrapping within the height.
        const int band = std::max (juce::roundToInt ((0.025f * fx + 0.008f) * h), 3);
        // Moves down at (865·cutRate + 35) pixels per unit of time and wraps within the height;
        // max(H, 1) keeps the divisor from being zero.
        const int top = juce::roundToInt (std::fmod ((865.0f * U + 35.0f) * s.time, (float) std::max (H, 1)));

        g.setColour (colourAtAlpha (base, (0.34f * c[9] + 0.055f) * fx));
        g.fillRect (0, top, W, band);
        g.setColour (colourAtAlpha (base.contrasting (0.55f), (0.26f * c[8] + 0.045f) * fx));
        // A contrasting band sits just above the main one, pinned at the top edge rather than
        // wrapping.
        g.fillRect (0, std::max (top - band, 0), W, band);

        // Flash.
        if (std::fmod ((13.0f * U + 0.35f) * s.time, 1.0f) < 0.12f * U * fx || snare > 0.48f || s.drop > 0.58f)
        {
            g.setColour (colourAtAlpha (juce::Colours::white,
                                        std::clamp ((0.28f * energyMix + 0.12f) * fx + 0.16f * s.onset, 0.0f, 0.65f)));
            g.fillRect (whole);
        }
    }

    // Machine mood: always full for MACHINE DREAM 3D, driven by the music under the auto-director.
    float machineMood = 0.0f;

    // Only MACHINE DREAM 3D and AUTO under the auto-director get any machine mood; every other
    // style keeps 0.
    if (s.styleIndex == machineDreamStyle)
        machineMood = 1.0f;
    else if (s.styleIndex == 0 && s.autoDirector)
        machineMood = std::clamp (0.34f * s.dynamicRange + 0.54f * energyMix + 0.58f * s.drop - 0.4f, 0.0f, 1.0f);

    // For NEON PULSE (c5 0.58, c6 0.3) with no energy, spectral motion or mood, Z = 0.66·0.58 ≈
    // 0.38 times fx.
    const float Z = fx * std::clamp (0.28f * c[5] * energyMix + 0.66f * c[5] + 0.18f * c[6] * s.spectralMotion
                                       + 0.3f * machineMood, 0.0f, 1.0f);

    if (Z > 0.035f)
    {
        const float px = cx + std::sin (twoPi * s.barPhase + 0.23f * s.time) * w * Z * 0.085f;
        const float py = cy + std::cos (0.17f * s.time) * h * Z * 0.055f;

        const auto colourA = juce::Colour::fromHSV (hue + 0.08f, c[1], 0.96f, 1.0f);
        const auto colourB = juce::Colour::fromHSV (hue + 0.57f, c[1], 0.92f, 1.0f);

        // Rays to alternate bottom and top edge points.
        g.setColour (colourAtAlpha (colourA, 0.16f * Z + 0.035f));

        // Fourteen rays fan from the drifting point to x positions spaced by w/13, even k to the
        // bottom edge and odd k to the top.
        for (int k = 0; k < 14; ++k)
            g.drawLine (px, py, w * (float) k / 13.0f, k % 2 == 0 ? h : 0.0f, 1.15f * Z + 0.45f);

        // Shards: frames that grow from the centre towards the edges.
        for (int i = 0; i < 12; ++i)
        {
            // a cycles through 0..1 and sq = a² makes each frame speed up as it grows: at sq 0 it
            // collapses onto the point, at sq 1 it reaches the edges. t skews the sides by
            // opposite amounts.
            const float a = std::fmod ((float) i / 12.0f + 0.34f * mt + 0.035f * pulse, 1.0f);
            const float sq = a * a;
            const float t = std::sin (1.73f * (float) i + 0.85f * mt) * Z * w * (0.035f * C + 0.012f);
            const float left = px - sq * px;
            const float right = px + sq * (w - px);
            const float top = py - sq * py;
            const float bottom = py + sq * (h - py);

            juce::Path shard;
            shard.startNewSubPath (left + t, top);
            shard.lineTo (right - t, top);
            shard.lineTo (right + t, bottom);
            shard.lineTo (left - t, bottom);
            shard.closeSubPath();

            // Every third shard takes the second colour; alpha rises as the frame grows.
            g.setColour (colourAtAlpha (i % 3 == 0 ? colourB : colourA, (0.11f * sq + 0.025f) * Z));
            g.strokePath (shard, juce::PathStrokeType (1.4f * sq + 0.5f, juce::PathStrokeType::mitered,
                                                       juce::PathStrokeType::butt));
        }

        // A faint diagonal tint from colourB at the bottom left to colourA, at 72% of its alpha,
        // at the top right.
        const float q = (0.045f * s.bass + 0.035f) * Z + 0.018f;
        g.setGradientFill (juce::ColourGradient (colourAtAlpha (colourB, q), 0.0f, h,
                                                 colourAtAlpha (colourA, 0.72f * q), w, 0.0f, false));
        g.fillRect (whole);
    }

    // Patterns without a case here add no decoration.
    switch (look.pattern)
    {
        case 1:   // letterbox bars
        {
            // With h = 1000, fx = 1 and c3 = 0.05 each bar is 1000·(0.006 + 0.018) = 24 pixels
            // high.
            const int bar = juce::roundToInt (h * fx * (0.12f * c[3] + 0.018f));
            g.setColour (colourAtAlpha (juce::Colours::black, 0.72f * fx));
            g.fillRect (0, 0, W, bar);
            g.fillRect (0, H - bar, W, bar);
            break;
        }

        case 9:   // frame with diagonals
        case 10:
        {
            const juce::Rectangle<float> frame (0.045f * w, 0.075f * h, std::max (w - 0.09f * w, 0.0f),
                                                std::max (h - 0.15f * h, 0.0f));
            g.setColour (colourAtAlpha (base, (0.18f * c[2] + 0.05f) * fx));
            g.drawRect (frame, 1.8f * fx + 0.7f);
            g.drawLine (frame.getX(), frame.getY(), frame.getRight(), frame.getBottom(), fx + 0.45f);
            g.drawLine (frame.getRight(), frame.getY(), frame.getX(), frame.getBottom(), fx + 0.45f);
            break;
        }

        case 4:   // glitch bars, reseeded 4 times per second
        case 8:
        {
            // Reseeded four times per second, so the bars jump to new places at that rate and
            // repeat for the same scene and tick.
            Lcg48 random (floorToUnsigned64 ((double) (4.0f * s.time)) ^ s.sceneId);
            g.setColour (colourAtAlpha (juce::Colours::black, (0.46f * c[3] + 0.12f) * fx));

            for (int i = 0; i < 5; ++i)
            {
                const auto top = (int) random.nextBelow ((std::uint32_t) std::max (H, 1));
                // The max keeps the bound at least 3 for short pictures, so every bar is at least
                // 2 pixels high.
                const auto height = (int) random.nextBelow ((std::uint32_t) std::max (H / 18, 3)) + 2;
                g.fillRect (0, top, W, height);
            }
            break;
        }

        default:
            break;
    }

    // Vignette.
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, w * 0.5f, h * 0.5f,
                                             colourAtAlpha (juce::Colours::black, (0.66f * c[3] + 0.1f + 0.22f * C) * fx),
                                             w, h, true));
    g.fillRect (whole);
    // True tells the layer that something was drawn.
    return true;
}

} // namespace auralumen
