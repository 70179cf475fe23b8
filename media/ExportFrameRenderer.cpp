/*
 * Paints one export picture in layers onto a single cleared ARGB image. prepareTerms turns the
 * session controls, the analysis snapshot and the export time into a FrameTerms that every layer
 * reads. renderFrame then paints, in this order: the video background or a diagonal gradient, the
 * shot layer, tunnel frames, the procedural figure, the glitch pass, the vignette and the silence
 * fade. With takeShortcuts, the background draws first go through helpers that write pixels
 * directly, and the framework draws whatever those helpers decline. ExportFrameRenderer paints the
 * vignette once in its constructor when all shortcuts are on. renderExportFrame passes an empty
 * vignette, so each of its frames paints the vignette again.
 */
#include "media/ExportFrameRenderer.h"

#include "media/LinearGradientFill.h"
#include "media/ScaledRegionCompositor.h"
#include "render/ColourAlpha.h"
#include "render/Lcg48.h"
#include "render/RenderMath.h"
#include "render/SoftwareRenderer.h"
#include "render/StyleTables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace auralumen
{

namespace
{

using rendermath::twoPi;
using rendermath::clamp01;

// The export reframes every video around this box, whatever the preset carries.
const juce::Rectangle<float> exportSubjectBox { 0.35f, 0.25f, 0.30f, 0.50f };

// Every third tunnel frame (i % 3 == 0) is drawn in the first colour, the others in the second.
const juce::Colour tunnelRed { 0xffe82b16 };
const juce::Colour tunnelLime { 0xffb5ee25 };

// Shot layer per song section (SILENCE .. CLIMAX) under the "AUTO" style.
constexpr std::array<std::uint8_t, 8> shotForSection { 4, 1, 5, 3, 0, 2, 4, 3 };

// The video is cut into this many vertical strips. Each destination strip is W / 56 + 1.5 px wide,
// so at 1920 px wide that is round(35.8) = 36 px against a 34.3 px step, and neighbouring strips
// overlap.
constexpr int numWaveStrips = 56;

/** floor(x) for x >= 0, towards zero below: the particle field's time slot. */
std::uint64_t truncateToUnsigned64 (double x) noexcept
{
    // trunc rounds towards zero, so an x in (-1, 0) lands on the same slot value as zero does
    // instead of on -1.
    return floorToUnsigned64 (std::trunc (x));
}

/** Everything the layers share, worked out once per frame. */
struct FrameTerms
{
    float W = 0, H = 0;
    const Scene* scene = nullptr;
    // R is the master reactivity. Each D term is that band's react control times its hit or level
    // times R, so R = 0 silences every drum and band drive at once.
    float R = 0, kickD = 0, snareD = 0, hatD = 0, bassD = 0, vocalD = 0;
    float energyMix = 0, beatPhase = 0, pulse = 0;
    // I, Mc, C and U are the intensity, motion, chaos and cut-rate controls passed through their
    // curves. fx is sin(effects · π/2), so effects 0.5 gives about 0.707 and the curve flattens
    // towards 1.
    float I = 0, Mc = 0, C = 0, U = 0, fx = 0;
    // mt is the time scaled by the motion curve and is the phase most oscillations run on. drift
    // adds a slow mid-band push on top of it.
    float mt = 0, drift = 0;
    std::uint32_t style = 0;
    StyleLook look;
    juce::Colour colourA, colourB;
    // mood is 1 for the "MACHINE DREAM 3D" style and a blend of dynamics under "AUTO". amount is
    // the overall effect strength and is already multiplied by fx.
    float mood = 0, amount = 0;
    bool isAuto = false;
};

FrameTerms prepareTerms (const VisualSession& session, const ExportPreset& preset, double t,
                         const AnalysisSnapshot& a)
{
    const auto& k = session.controls;
    FrameTerms f;
    f.W = (float) preset.width;
    f.H = (float) preset.height;

    // The export clock counts two beats per second whatever the tempo. At t = 1.25 s, beats is
    // 2.5, beatPhase is 0.5 and pulse is exp(-4) ≈ 0.018.
    const double beats = 2.0 * t;
    // Negative times are held at beat 0, and the plan is looked up modulo its length, so a long
    // export cycles through the scenes again.
    f.scene = findSceneAt (session, std::fmod (std::max (beats, 0.0), session.durationBeats));
    // Without a scene, palette 0 is used.
    const auto palette = (std::uint32_t) (f.scene != nullptr ? f.scene->palette : 0);

    // The master reactivity is deliberately not clamped.
    f.R = k.reactivity;
    f.kickD  = k.kickReact * a.kickHit * f.R;
    f.snareD = k.snareReact * a.snareHit * f.R;
    f.hatD   = k.hatReact * a.hatHit * f.R;
    f.bassD  = k.bassReact * a.bass * f.R;
    f.vocalD = k.vocalReact * a.vocal * f.R;

    f.energyMix = clamp01 (a.energy * 0.78f + a.rms * 0.28f + f.R * a.drop * 0.38f);

    f.beatPhase = (float) std::fmod (beats, 1.0);
    // pulse is 1 on each beat and decays to exp(-8) ≈ 0.0003 just before the next one.
    f.pulse = std::exp (-8.0f * f.beatPhase);

    f.I = intensityCurve (k.intensity);
    f.Mc = motionCurve (k.motion);
    f.C = chaosCurve (k.chaos);
    f.U = cutRateCurve (k.cutRate);
    // The colour control shifts the hue by at most 0.82 of a turn.
    const float col = clamp01 (k.colour) * 0.82f;
    f.fx = std::sin (clamp01 (k.effects) * 1.5707964f);

    f.mt = (float) t * f.Mc;
    f.drift = a.mid * 0.12f + f.mt * 4.2f;

    const auto styleText = session.style.toStdString();
    f.style = (std::uint32_t) styleIndexForName (styleText);
    f.look = getStyleLook (f.style);
    const auto& c = f.look.coefficients;

    // colourA's hue moves with drift and spectral motion. colourB sits four palette steps on
    // (0.332 of hue) plus a fixed 0.23, so the two differ even when the motion terms are zero.
    f.colourA = paletteColour (palette, c[0] + col + f.drift * 0.035f + a.spectralMotion * 0.08f);
    f.colourB = paletteColour (palette + 4u, c[0] + col + 0.23f);

    // Both tests compare the whole text exactly: "auto" is not "AUTO".
    f.isAuto = styleText == "AUTO";
    // This style forces mood to 1 whatever the audio does.
    const float machine = styleText == "MACHINE DREAM 3D" ? 1.0f : 0.0f;
    // Only under "AUTO" does the audio set mood. For example, dynamicRange 0.5, energyMix 0.5 and
    // drop 0 give 0.17 + 0.27 − 0.4 = 0.04.
    const float autoMood = f.isAuto ? clamp01 (a.dynamicRange * 0.34f + f.energyMix * 0.54f + a.drop * 0.58f - 0.4f)
                                    : 0.0f;
    f.mood = clamp01 (autoMood + machine);

    // The whole sum is multiplied by fx, so effects at 0 make amount 0. That sends the video down
    // the single-draw path and switches off the tunnel frames.
    f.amount = clamp01 (f.I * 0.22f + 0.015f + c[5] * 0.58f + c[5] * f.energyMix * 0.25f
                          + c[6] * a.spectralMotion * 0.18f + f.mood * 0.28f + f.R * a.drop * c[4] * 0.16f)
                 * f.fx;
    return f;
}

/** The reframed video: echo layers and wave strips, or a single draw when the effect is faint.
    Returns false when nothing may be drawn over it (effects off).

    With shortcuts the draws go through drawScaledRegions, which gives the framework's pixels but
    skips what the opaque strips hide; whatever it hands back is drawn by the framework. */
bool paintVideoBackground (juce::Graphics& g, juce::Image& picture, const FrameTerms& f, const ExportPreset& preset,
                           const juce::Image& frame, bool takeShortcuts)
{
    const auto& c = f.look.coefficients;
    const auto fw = (float) frame.getWidth();
    const auto fh = (float) frame.getHeight();
    const auto crop = computeExportCrop ((double) frame.getWidth() / (double) frame.getHeight(), preset,
                                         exportSubjectBox);
    // The crop is in normalised frame coordinates, and scaling by the frame size gives the source
    // rectangle in pixels.
    const float sx = crop.getX() * fw;
    const float sy = crop.getY() * fh;
    const float sw = crop.getWidth() * fw;
    const float sh = crop.getHeight() * fh;

    const juce::Rectangle<int> source (juce::roundToInt (sx), juce::roundToInt (sy),
                                       juce::roundToInt (sw), juce::roundToInt (sh));

    // The opacity as the context keeps it: a byte.
    const auto opacityByte = [] (float opacity) { return juce::Colours::black.withAlpha (opacity).getAlpha(); };
    std::vector<ScaledRegion> regions;

    // When amount is at most 0.025, one region maps the whole crop onto the whole picture at full
    // opacity.
    if (f.amount <= 0.025f)
    {
        regions.push_back ({ { 0, 0, juce::roundToInt (f.W), juce::roundToInt (f.H) }, source, 255 });
    }
    else
    {
        // Echoes: the largest and faintest first.
        const float echoSize = c[7] * 0.026f + 0.006f + f.bassD * 0.022f;
        // Echo k draws at (4 − k) · echoOpacity, so k = 3 is the faintest and k = 1 is three times
        // as strong.
        const float echoOpacity = c[7] * 0.045f + 0.008f + f.mood * 0.012f;

        for (int k = 3; k >= 1; --k)
        {
            const auto kf = (float) k;
            // off grows each echo on both sides. With amount 0.5, W 1920 and echoSize 0.01, echo 3
            // gets off = 9.6 and is 1939 px wide starting near x = −9.6.
            const float off = kf / 3.0f * f.amount * f.W * echoSize;
            regions.push_back ({ { juce::roundToInt (std::sin (1.7f * kf + 0.95f * f.mt) * f.amount * 4.0f * kf - off),
                                   juce::roundToInt (std::cos (1.1f * kf + 0.72f * f.mt) * f.amount * 3.0f * kf - off),
                                   juce::roundToInt (std::max (f.W + 2.0f * off, 0.0f)),
                                   juce::roundToInt (std::max (f.H + 2.0f * off, 0.0f)) },
                                 source, opacityByte ((4.0f - kf) * echoOpacity) });
        }

        // Wave strips at full opacity, each a little wider than its share so that neighbours overlap.
        const float wave = std::sin (twoPi * f.beatPhase + 1.45f * f.mt) * f.amount
                             * (f.Mc * 0.12f + 0.02f + c[5] * 0.13f + c[8] * f.snareD * 0.22f);
        // Chaos raises how many times the wobble oscillates across the strips.
        const float freq = f.C * 13.0f + 3.2f;
        const float jitter = f.C * 0.035f + 0.003f + c[6] * 0.055f + c[6] * f.bassD * 0.05f;
        // Both strip widths are rounded up past their exact share and floored at 2 and 1 px. This
        // keeps gaps from opening between strips after rounding.
        const int dstStripW = std::max (2, juce::roundToInt (f.W / (float) numWaveStrips + 1.5f));
        const int srcStripW = std::max (1, juce::roundToInt (sw / (float) numWaveStrips + 0.75f));

        for (int i = 0; i < numWaveStrips; ++i)
        {
            const auto fi = (float) i;
            // u runs over the strip centres from about −0.982 (i = 0) to 0.982 (i = 55). Because
            // it is zero in the middle, the wave tilts the strips around the centre.
            const float u = (fi + 0.5f) / (float) numWaveStrips * 2.0f - 1.0f;
            const float n = std::sin (freq * u + 4.0f * f.mt) * f.amount * jitter;
            // A strip is stretched between 0.66 and 1.38 of the picture height, however strong the
            // wave and jitter are.
            const float stretch = std::clamp (1.0f + wave * u + n, 0.66f, 1.38f);
            const float stripH = f.H * stretch;

            // The destination shifts sideways by the jitter n and is centred vertically. Its y
            // offset follows wave · u, which tilts the row of strips. The source is the strip's
            // slice across the crop at full crop height.
            regions.push_back ({ { juce::roundToInt (fi * f.W / (float) numWaveStrips + f.W * n * 0.16f),
                                   juce::roundToInt (f.H / 2.0f - stripH / 2.0f + f.H * wave * u * 0.055f),
                                   dstStripW, juce::roundToInt (stripH) },
                                 { juce::roundToInt (fi * sw / (float) numWaveStrips + sx), source.getY(),
                                   srcStripW, source.getHeight() },
                                 255 });
        }
    }

    // When the shortcut draws the regions it returns true and the loop is skipped. Otherwise the
    // framework draws every region in list order, echoes first and strips on top.
    if (! (takeShortcuts && drawScaledRegions (picture, frame, regions)))
    {
        for (const auto& r : regions)
        {
            // The opacity is taken from the region's byte, so both paths blend with the same
            // alpha.
            g.setOpacity ((float) r.alpha / 255.0f);
            g.drawImage (frame, r.destination.getX(), r.destination.getY(), r.destination.getWidth(), r.destination.getHeight(),
                         r.source.getX(), r.source.getY(), r.source.getWidth(), r.source.getHeight());
        }
    }

    // The opacity is reset so that the colour wash and later layers draw at the colour's own
    // alpha.
    g.setOpacity (1.0f);

    // With effects off, renderFrame returns the picture as it stands: only the video, with no
    // overlays, vignette or silence fade.
    if (f.fx <= 0.0001f)
        return false;

    // The colour wash tints the video with colourA, and its strength scales with fx.
    g.setColour (colourAtAlpha (f.colourA, (c[2] * 0.46f + 0.025f + f.I * 0.18f) * f.fx));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, f.W, f.H));
    return true;
}

void paintShotLayer (juce::Graphics& g, const FrameTerms& f, double t, const AnalysisSnapshot& a, bool withVideo)
{
    const float cx = f.W * 0.5f;
    const float cy = f.H * 0.5f;
    const float size = std::min (f.W, f.H);

    // The shot is the scene's kind, or 0 without a scene.
    auto shot = f.scene != nullptr ? f.scene->scene : (std::uint8_t) 0;
    const auto section = (std::uint8_t) a.section;

    // Under "AUTO" the song section picks the shot unless the scene is locked. A section past the
    // end of the table keeps the scene's own kind.
    if (f.isAuto && (f.scene == nullptr || ! f.scene->locked) && section < shotForSection.size())
        shot = shotForSection[section];

    // glow is scaled by the intensity curve, so intensity 0 gives strokes of the minimum width and
    // fully transparent colour.
    const float glow = (f.energyMix * 0.72f + 0.42f + a.peak * 0.26f) * f.I;
    // With a video behind, the base alpha is 0.1 instead of 0.22, so the shapes cover less of the
    // footage.
    g.setColour (colourAtAlpha (f.colourA, glow * 0.38f + (withVideo ? 0.1f : 0.22f)));

    switch (shot)
    {
        case 0:
        case 5:   // rings growing outwards, thinning as they grow
        {
            for (int k = 0; k < 18; ++k)
            {
                // fmod lets the drift carry each ring outwards and wrap it back to the centre.
                // Stroke width falls from about 6·glow + 1 at the centre to 1 px at the edge.
                const float ring = std::fmod ((float) k / 18.0f + f.drift * 0.08f, 1.0f);
                const float d = ((f.bassD * 0.22f + 0.85f) * ring + 0.08f + f.pulse * f.kickD * 0.08f) * size;
                g.drawEllipse (cx - d / 2.0f, cy - d / 2.0f, d, d, (1.0f - ring) * glow * 6.0f + 1.0f);
            }
            break;
        }

        case 1:
        case 4:   // waveform; shot 4 adds its mirror image
        {
            juce::Path path;
            // 180 points span the width from v = 0 to 1. A second, faster sine weighted by chaos
            // roughens the line.
            const float frequency = a.treble * 8.0f + f.C * 24.0f + 14.0f;
            const float amplitude = a.mid * 0.18f + f.I * 0.075f + 0.025f + f.vocalD * 0.12f;

            for (int k = 0; k < 180; ++k)
            {
                const float v = (float) k / 179.0f;
                const juce::Point<float> p (f.W * v,
                                            cy + (std::sin (frequency * v + 4.0f * f.drift)
                                                    + std::sin (51.0f * v - 2.3f * f.drift) * f.C * 1.4f) * size * amplitude);
                if (k == 0)
                    path.startNewSubPath (p);
                else
                    path.lineTo (p);
            }

            g.strokePath (path, juce::PathStrokeType (glow * 11.0f + 2.0f, juce::PathStrokeType::curved,
                                                      juce::PathStrokeType::butt));

            // verticalFlip(H) maps y to H − y, so shot 4 adds the same line mirrored about the
            // middle, thinner and mitred.
            if (shot == 4)
                g.strokePath (path, juce::PathStrokeType (glow * 5.0f + 1.0f, juce::PathStrokeType::mitered,
                                                          juce::PathStrokeType::butt),
                              juce::AffineTransform::verticalFlip (f.H));
            break;
        }

        case 2:   // particles, a new field 8 times per second
        {
            // The seed changes only every 1/8 s and differs per scene identity, so each field
            // holds still for 1/8 s and repeats exactly for the same time and scene. Without a
            // scene, 1 is added.
            Lcg48 random (truncateToUnsigned64 (8.0 * t) + (f.scene != nullptr ? f.scene->identity : 1u));
            // The count rises with chaos, intensity, treble and hats on top of a base of 32.
            const int count = juce::roundToInt (f.C * 480.0f + f.I * 110.0f + a.treble * 80.0f + f.hatD * 180.0f) + 32;
            const float spread = a.treble * 5.0f + 3.0f + f.hatD * 5.0f + f.kickD * 3.0f;

            for (int i = 0; i < count; ++i)
            {
                const float u1 = random.nextUnit();
                const float u2 = random.nextUnit();
                const float u3 = random.nextUnit();
                // Dots range from 1 px up to 1 + spread px across.
                const float d = 1.0f + u3 * spread;
                g.fillEllipse (u1 * f.W - d / 2.0f, u2 * f.H - d / 2.0f, d, d);
            }
            break;
        }

        case 3:   // nested polygons
        {
            // C = 0 gives triangles and C = 1 gives 18 sides.
            const int sides = juce::roundToInt (f.C * 15.0f) + 3;
            const juce::PathStrokeType stroke (glow * 3.5f + 1.0f, juce::PathStrokeType::mitered,
                                               juce::PathStrokeType::butt);

            for (int k = 0; k < 22; ++k)
            {
                juce::Path polygon;
                // The 22 polygons step out evenly to 0.55 of the smaller side, each turned 0.07
                // rad further than the last, and all of them rotate with drift.
                polygon.addPolygon ({ cx, cy }, sides, (float) (k + 1) / 22.0f * size * 0.55f,
                                    (float) k * 0.07f + f.drift * 0.12f);
                g.strokePath (polygon, stroke);
            }
            break;
        }

        default:
            break;
    }
}

void paintTunnelFrames (juce::Graphics& g, const FrameTerms& f)
{
    const float cx = f.W * 0.5f;
    const float cy = f.H * 0.5f;
    // The vanishing point sways with the beat and motion by up to 8.5% of the width and 5.5% of
    // the height, scaled by amount.
    const float mx = cx + std::sin (0.95f * f.mt + twoPi * f.beatPhase) * f.W * f.amount * 0.085f;
    const float my = cy + std::cos (0.72f * f.mt) * f.H * f.amount * 0.055f;

    for (int i = 0; i < 14; ++i)
    {
        const auto fi = (float) i;
        // grow wraps each frame from the vanishing point out to the edges. Squaring it (q) makes
        // the frames speed up as they near the edges, like a tunnel rushing past.
        const float grow = std::fmod (fi / 14.0f + 0.34f * f.mt + f.pulse * f.kickD * 0.035f, 1.0f);
        const float q = grow * grow;
        const float w = std::sin (1.73f * fi + 0.85f * f.mt) * f.amount * f.W * (f.C * 0.035f + 0.012f);

        juce::Path frame;
        // Each corner is interpolated between the vanishing point (q = 0) and the picture's corner
        // (q = 1). w skews the top and bottom edges in opposite directions.
        frame.startNewSubPath (mx * (1.0f - q) + w, my * (1.0f - q));
        frame.lineTo (mx + q * (f.W - mx) - w, my * (1.0f - q));
        frame.lineTo (mx + q * (f.W - mx) + w, my + q * (f.H - my));
        frame.lineTo (mx * (1.0f - q) - w, my + q * (f.H - my));
        frame.closeSubPath();

        // Frames grow more opaque and thicker as they come closer, and both scale with amount.
        g.setColour (colourAtAlpha (i % 3 == 0 ? tunnelRed : tunnelLime, (q * 0.1f + 0.022f) * f.amount));
        g.strokePath (frame, juce::PathStrokeType (q * 1.5f + 0.5f, juce::PathStrokeType::mitered,
                                                   juce::PathStrokeType::butt));
    }
}

void paintFigure (juce::Graphics& g, const FrameTerms& f, const VisualSession& session, double t,
                  const AnalysisSnapshot& a)
{
    const auto& k = session.controls;
    // The seed is the scene's identity, or the session seed when no scene is playing.
    const std::uint64_t id = f.scene != nullptr ? f.scene->identity : session.seed;

    ProceduralFrameInput input;
    // The low two bits pick one of four fractal variants.
    input.fractalVariant = (std::uint32_t) (id & 3u);
    input.styleIndex = f.style;
    input.seed = id;
    input.intensity = k.intensity;
    input.motion = k.motion;
    input.chaos = k.chaos;
    input.effects = k.effects;
    input.colour = k.colour;
    input.energyMix = f.energyMix;
    input.bass = a.bass;
    input.mid = a.mid;
    input.treble = a.treble;
    input.onset = a.onset;
    input.spectralMotion = a.spectralMotion;
    input.stereoWidth = a.stereoWidth;
    // The procedural renderer applies the master reactivity itself.
    input.kickDrive = k.kickReact * a.kickHit;
    input.snareDrive = k.snareReact * a.snareHit;
    input.hatDrive = k.hatReact * a.hatHit;
    input.beatPhase = f.beatPhase;
    input.reactivity = k.reactivity;

    // The figure covers the whole picture.
    paintProceduralFrame (g, { 0.0f, 0.0f, f.W, f.H }, input, t);
}

void paintGlitchPass (juce::Graphics& g, const juce::Image& picture, const FrameTerms& f,
                      const VisualSession& session, const ExportPreset& preset, double t,
                      const AnalysisSnapshot& a)
{
    const int width = preset.width;
    const int height = preset.height;

    // Slices of the picture as it stands, shifted sideways; a new set 9 times per second.
    const auto copy = picture.createCopy();
    // Slices are read from the copy taken above, so a slice never picks up a slice already shifted
    // in this pass. The seed changes every 1/9 s and is mixed with the session seed.
    Lcg48 random (floorToUnsigned64 (9.0 * t) ^ session.seed);
    // The count rises with chaos, spectral motion, snares and cut rate. The +1 adds one more slice
    // on top of that sum.
    const int count = juce::roundToInt ((f.C * 8.0f + 5.0f + a.spectralMotion * 8.0f) * f.fx
                                          + f.snareD * 8.0f + f.U * 7.0f) + 1;
    const float reach = f.C * 0.18f + 0.1f + f.U * 0.12f;

    g.setOpacity (f.fx * 0.55f + 0.42f);

    for (int i = 0; i < count; ++i)
    {
        // Each slice is 0.8% to 6.3% of the height, never below 2 px.
        const int h = std::max (2, juce::roundToInt ((random.nextUnit() * 0.055f + 0.008f) * f.H));
        // y stays below height − h so the slice fits in the picture. The max keeps the bound at
        // least 1.
        const int y = (int) random.nextBelow ((std::uint32_t) std::max (1, height - h));
        const int dx = juce::roundToInt ((random.nextUnit() - 0.5f) * f.W * reach * f.fx);
        // The full-width row is drawn back onto itself shifted by dx.
        g.drawImage (copy, dx, y, width, h, 0, y, width, h);
    }

    g.setOpacity (1.0f);

    // Scan lines.
    const int spacing = std::max (3, 11 - juce::roundToInt (f.fx * 8.0f));
    g.setColour (colourAtAlpha (juce::Colours::black, f.fx * 0.34f + 0.07f));

    for (int y = 0; y < height; y += spacing)
        g.fillRect (0, y, width, 1);

    // Colour bars running down the picture and wrapping.
    const int barH = std::max (2, juce::roundToInt (f.H * 0.012f));
    // The bar moves down at U · 855 + 45 px per second and wraps at the bottom. max(H, 1) keeps
    // the modulus positive.
    const int barY = juce::roundToInt (std::fmod (((double) f.U * 855.0 + 45.0) * t,
                                                  (double) std::max (f.H, 1.0f)));
    g.setColour (colourAtAlpha (juce::Colour (0xff00ffff), f.fx * 0.34f));
    g.fillRect (0, barY, width, barH);
    g.setColour (colourAtAlpha (juce::Colour (0xffff00ff), f.fx * 0.28f));
    // The magenta bar sits just above the cyan one and is clipped at the top edge.
    g.fillRect (0, std::max (0, barY - barH), width, barH);

    // Flash.
    const bool cutFlash = f.U > 0.0f
                          && std::fmod (((double) f.U * 13.0 + 0.35) * t, 1.0) < (double) (f.U * f.fx * 0.12f);
    // The random threshold falls as fx rises, from 0.992 at fx 0 to 0.912 at fx 1.
    const bool flash = cutFlash || f.snareD > 0.48f || a.drop > 0.58f
                       || random.peekUnit() > 0.992f - f.fx * 0.08f;

    if (flash)
    {
        // The flash strength is held between 0 and 0.62.
        g.setColour (colourAtAlpha (juce::Colours::white,
                                    std::clamp ((f.energyMix * 0.22f + 0.12f) * f.fx + a.onset * 0.14f, 0.0f, 0.62f)));
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, f.W, f.H));
    }
}

} // namespace

juce::Colour paletteColour (std::uint32_t index, float shift) noexcept
{
    // The hue steps 0.083 per index. For example, index 2 with shift 0.1 gives hue 0.266.
    return juce::Colour (std::fmod ((float) index * 0.083f + shift, 1.0f), 0.72f, 0.92f, 1.0f);
}

namespace
{

/** Darkens the corners: the same picture for every frame of a size. */
void paintVignette (juce::Graphics& g, float width, float height)
{
    // The radial gradient runs from transparent at the centre to black at alpha 158 at the corner
    // (width, height), so the corners get the full darkening.
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, width * 0.5f, height * 0.5f,
                                             juce::Colour ((juce::uint8) 0, (juce::uint8) 0, (juce::uint8) 0,
                                                           (juce::uint8) 158),
                                             width, height, true));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, width, height));
}

juce::Image renderFrame (const VisualSession& session, const ExportPreset& preset, double t,
                         const AnalysisSnapshot& analysis, const juce::Image* videoFrame,
                         const juce::Image& vignette, bool takeShortcuts)
{
    // A preset without a positive size gives an empty image.
    if (preset.width <= 0 || preset.height <= 0)
        return {};

    // The picture starts cleared, and fillClearedWithLinearGradient relies on that, so the
    // gradient must be the first thing painted.
    juce::Image picture (juce::Image::ARGB, preset.width, preset.height, true, juce::NativeImageType());
    juce::Graphics g (picture);

    const auto f = prepareTerms (session, preset, t, analysis);
    const juce::Rectangle<float> whole (0.0f, 0.0f, f.W, f.H);
    // An invalid image counts as no video.
    const bool withVideo = videoFrame != nullptr && videoFrame->isValid();

    if (withVideo)
    {
        // A false return means effects are off, and the picture is returned with only the video on
        // it.
        if (! paintVideoBackground (g, picture, f, preset, *videoFrame, takeShortcuts))
            return picture;
    }
    else
    {
        // The first layer: the picture is still cleared.
        const juce::ColourGradient background (f.colourA.darker (0.88f), 0.0f, 0.0f,
                                               f.colourB.darker (0.72f), f.W, f.H, false);

        // When the shortcut declines, the framework fills the same gradient.
        if (! (takeShortcuts && fillClearedWithLinearGradient (picture, background)))
        {
            g.setGradientFill (background);
            g.fillRect (whole);
        }
    }

    paintShotLayer (g, f, t, analysis, withVideo);

    // Tunnel frames appear only once amount passes 0.035.
    if (f.amount > 0.035f)
        paintTunnelFrames (g, f);

    paintFigure (g, f, session, t, analysis);

    // The glitch pass runs only when fx is above 0.01.
    if (f.fx > 0.01f)
        paintGlitchPass (g, picture, f, session, preset, t, analysis);

    // The vignette drawn on its own onto transparent black holds exactly the colours that the
    // gradient fill blends in, so blending that picture gives the same pixels.
    if (vignette.isValid())
    {
        g.setOpacity (1.0f);
        // The pre-painted vignette is drawn at full opacity. The glitch pass left the opacity at 1
        // too, so this only guards it.
        g.drawImageAt (vignette, 0, 0);
    }
    else
    {
        paintVignette (g, f.W, f.H);
    }

    // The silence fade darkens towards black, capped at 0.78. For example, silence 1 and R 1 give
    // 0.72, and R 0 switches the fade off.
    if (analysis.silence > 0.01f)
    {
        g.setColour (colourAtAlpha (juce::Colours::black, std::clamp (analysis.silence * f.R * 0.72f, 0.0f, 0.78f)));
        g.fillRect (whole);
    }

    return picture;
}

} // namespace

juce::Image renderExportFrame (const VisualSession& session, const ExportPreset& preset, double t,
                               const AnalysisSnapshot& analysis, const juce::Image* videoFrame)
{
    // An empty vignette makes every frame paint its own, while the background shortcuts stay on.
    return renderFrame (session, preset, t, analysis, videoFrame, {}, true);
}

//==============================================================================
ExportFrameRenderer::ExportFrameRenderer (VisualSession sessionToDraw, const ExportPreset& presetToDraw,
                                          Shortcuts shortcutsToTake)
    : session (std::move (sessionToDraw)),
      preset (presetToDraw),
      shortcuts (shortcutsToTake)
{
    // Only with all shortcuts and a positive size is the vignette painted ahead. Otherwise it
    // stays invalid and renderFrame paints it per frame.
    if (shortcuts == Shortcuts::all && preset.width > 0 && preset.height > 0)
    {
        vignette = juce::Image (juce::Image::ARGB, preset.width, preset.height, true, juce::NativeImageType());
        juce::Graphics g (vignette);
        paintVignette (g, (float) preset.width, (float) preset.height);
    }
}

juce::Image ExportFrameRenderer::render (double t, const AnalysisSnapshot& analysis, const juce::Image* videoFrame) const
{
    return renderFrame (session, preset, t, analysis, videoFrame, vignette, shortcuts == Shortcuts::all);
}

} // namespace auralumen
