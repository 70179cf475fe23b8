#include "render/StyleTables.h"

#include "engine/VisualControls.h"

#include <algorithm>
#include <cmath>

namespace auralumen
{

namespace
{

// Styles 1..30: pattern, c0 ... c9.
constexpr StyleLook styleLooks[numNamedStyles] =
{
    { 10, { 0.48f, 0.96f, 0.3f, 0.05f, 0.78f, 0.58f, 0.3f, 0.28f, 0.25f, 0.08f } },   // 1 NEON PULSE
    {  1, { 0.58f, 0.28f, 0.13f, 0.2f, 0.42f, 0.38f, 0.12f, 0.14f, 0.1f, 0.04f } },   // 2 CHROME DREAM
    {  9, { 0.1f, 0.88f, 0.22f, 0.12f, 0.68f, 0.48f, 0.52f, 0.2f, 0.42f, 0.1f } },   // 3 ABSTRACT SIGNAL
    {  8, { 0.96f, 0.52f, 0.18f, 0.48f, 0.36f, 0.5f, 0.36f, 0.26f, 0.32f, 0.08f } },   // 4 DARK MATTER
    { 11, { 0.54f, 0.82f, 0.18f, 0.12f, 0.72f, 0.56f, 0.48f, 0.46f, 0.62f, 0.2f } },   // 5 SOURCE REMIX
    {  1, { 0.08f, 0.46f, 0.09f, 0.18f, 0.32f, 0.24f, 0.08f, 0.08f, 0.05f, 0.02f } },   // 6 CINEMATIC
    {  4, { 0.0f, 0.34f, 0.12f, 0.44f, 0.42f, 0.3f, 0.22f, 0.16f, 0.18f, 0.08f } },   // 7 DARK
    {  2, { 0.76f, 1.0f, 0.34f, 0.02f, 0.82f, 0.68f, 0.82f, 0.48f, 0.26f, 0.12f } },   // 8 PSYCHEDELIC
    { 10, { 0.83f, 1.0f, 0.32f, 0.15f, 0.72f, 0.62f, 0.4f, 0.34f, 0.48f, 0.16f } },   // 9 CYBERPUNK
    {  3, { 0.92f, 0.58f, 0.19f, 0.18f, 0.48f, 0.1f, 0.2f, 0.26f, 0.48f, 0.92f } },   // 10 RETRO VHS
    {  3, { 0.07f, 0.44f, 0.16f, 0.14f, 0.36f, 0.12f, 0.14f, 0.3f, 0.22f, 0.72f } },   // 11 ANALOG
    {  1, { 0.06f, 0.36f, 0.12f, 0.16f, 0.28f, 0.18f, 0.08f, 0.1f, 0.06f, 0.16f } },   // 12 FILM
    {  9, { 0.62f, 0.86f, 0.24f, 0.08f, 0.64f, 0.52f, 0.58f, 0.22f, 0.34f, 0.06f } },   // 13 ABSTRACT
    {  1, { 0.48f, 0.18f, 0.04f, 0.06f, 0.16f, 0.08f, 0.03f, 0.02f, 0.01f, 0.0f } },   // 14 MINIMAL
    {  4, { 0.12f, 0.46f, 0.2f, 0.42f, 0.62f, 0.58f, 0.42f, 0.24f, 0.55f, 0.18f } },   // 15 INDUSTRIAL
    {  4, { 0.09f, 0.4f, 0.16f, 0.36f, 0.56f, 0.3f, 0.25f, 0.18f, 0.34f, 0.24f } },   // 16 UNDERGROUND HIP-HOP
    {  5, { 0.91f, 0.86f, 0.23f, 0.24f, 0.84f, 0.64f, 0.44f, 0.24f, 0.62f, 0.1f } },   // 17 TRAP
    {  5, { 0.53f, 0.66f, 0.18f, 0.22f, 0.76f, 0.82f, 0.26f, 0.2f, 0.38f, 0.08f } },   // 18 TECHNO
    {  5, { 0.12f, 0.72f, 0.21f, 0.08f, 0.68f, 0.6f, 0.3f, 0.22f, 0.22f, 0.05f } },   // 19 HOUSE
    {  5, { 0.67f, 0.92f, 0.28f, 0.2f, 0.96f, 0.86f, 0.58f, 0.34f, 0.78f, 0.15f } },   // 20 DRUM & BASS
    {  6, { 0.28f, 0.78f, 0.25f, 0.16f, 0.52f, 0.4f, 0.76f, 0.62f, 0.16f, 0.18f } },   // 21 DUB / REGGAE
    {  7, { 0.58f, 0.34f, 0.1f, 0.12f, 0.2f, 0.18f, 0.28f, 0.24f, 0.03f, 0.01f } },   // 22 AMBIENT
    {  8, { 0.98f, 0.68f, 0.25f, 0.58f, 0.48f, 0.54f, 0.66f, 0.34f, 0.6f, 0.24f } },   // 23 HORROR
    {  2, { 0.72f, 0.88f, 0.28f, 0.1f, 0.62f, 0.72f, 0.94f, 0.48f, 0.4f, 0.12f } },   // 24 SURREAL
    {  7, { 0.78f, 0.62f, 0.18f, 0.04f, 0.32f, 0.36f, 0.58f, 0.44f, 0.08f, 0.03f } },   // 25 DREAM
    {  9, { 0.88f, 1.0f, 0.26f, 0.04f, 0.72f, 0.5f, 0.3f, 0.14f, 0.32f, 0.03f } },   // 26 ANIME-INSPIRED
    { 10, { 0.56f, 0.82f, 0.23f, 0.18f, 0.66f, 0.78f, 0.34f, 0.3f, 0.38f, 0.08f } },   // 27 SCI-FI
    { 11, { 0.9f, 0.94f, 0.3f, 0.16f, 0.86f, 0.58f, 0.62f, 0.52f, 1.0f, 0.36f } },   // 28 GLITCH
    { 11, { 0.18f, 0.8f, 0.24f, 0.18f, 0.72f, 0.72f, 0.86f, 0.48f, 0.78f, 0.22f } },   // 29 EXPERIMENTAL
    { 12, { 0.24f, 0.9f, 0.3f, 0.32f, 0.84f, 1.0f, 0.72f, 0.74f, 0.82f, 0.2f } },   // 30 MACHINE DREAM 3D
};

// "AUTO" and every index outside 1..30.
constexpr StyleLook defaultLook {  0, { 0.0f, 0.7f, 0.1f, 0.1f, 0.55f, 0.3f, 0.25f, 0.18f, 0.25f, 0.1f } };

// Styles 1..30: algorithm, count, depth, p0 ... p7, mirror.
constexpr StyleRecipe styleRecipes[numNamedStyles] =
{
    {  4, 10, 5, { 0.48f, 0.72f, 0.35f, 0.92f, 0.88f, 0.72f, 0.78f, 0.2f }, true },   // 1 NEON PULSE: Neon mandala
    { 11,  8, 4, { 0.58f, 0.38f, 0.68f, 0.45f, 0.3f, 0.12f, 0.46f, 0.08f }, true },   // 2 CHROME DREAM: Chrome crystal
    {  5,  5, 6, { 0.1f, 0.36f, 0.82f, 0.66f, 0.7f, 0.44f, 0.82f, 0.62f }, false },   // 3 ABSTRACT SIGNAL: Abstract frames
    {  2,  3, 8, { 0.96f, 0.64f, 0.42f, 0.3f, 0.86f, 0.13f, 0.62f, 0.72f }, true },   // 4 DARK MATTER: Dark veins
    {  6,  4, 7, { 0.54f, 0.52f, 0.74f, 0.88f, 0.9f, 0.58f, 0.76f, 0.82f }, true },   // 5 SOURCE REMIX: Remix dragon
    {  0,  6, 4, { 0.08f, 0.58f, 0.54f, 0.28f, 0.46f, 0.1f, 0.42f, 0.1f }, true },   // 6 CINEMATIC: Cinematic Koch
    { 10,  4, 6, { 0.0f, 0.78f, 0.48f, 0.24f, 0.54f, 0.06f, 0.54f, 0.22f }, false },   // 7 DARK: Dark architecture
    {  3, 11, 5, { 0.76f, 0.66f, 0.88f, 0.74f, 0.82f, 0.92f, 0.92f, 0.88f }, true },   // 8 PSYCHEDELIC: Psychedelic spiral
    {  9,  6, 5, { 0.83f, 0.82f, 0.46f, 0.94f, 0.96f, 0.64f, 0.88f, 0.54f }, false },   // 9 CYBERPUNK: Cyberpunk circuit
    { 10,  3, 5, { 0.92f, 0.44f, 0.6f, 0.84f, 0.92f, 0.09f, 0.7f, 0.48f }, false },   // 10 RETRO VHS: VHS scan/cantor
    {  8,  4, 4, { 0.07f, 0.48f, 0.76f, 0.34f, 0.42f, 0.18f, 0.48f, 0.28f }, true },   // 11 ANALOG: Analog Lissajous
    {  5,  4, 3, { 0.06f, 0.42f, 0.58f, 0.26f, 0.34f, 0.07f, 0.36f, 0.12f }, false },   // 12 FILM: Film frames
    {  1,  6, 5, { 0.62f, 0.5f, 0.72f, 0.76f, 0.64f, 0.38f, 0.78f, 0.56f }, true },   // 13 ABSTRACT: Abstract gasket
    {  0,  3, 3, { 0.48f, 0.28f, 0.32f, 0.18f, 0.22f, 0.025f, 0.24f, 0.02f }, false },   // 14 MINIMAL: Minimal Koch
    { 11, 12, 5, { 0.12f, 0.92f, 0.54f, 0.38f, 0.82f, 0.29f, 0.74f, 0.46f }, true },   // 15 INDUSTRIAL: Industrial shards
    {  5,  6, 5, { 0.09f, 0.94f, 0.68f, 0.32f, 0.74f, 0.16f, 0.62f, 0.35f }, false },   // 16 UNDERGROUND HIP-HOP: Hip-hop blocks
    {  1,  3, 6, { 0.91f, 0.98f, 0.42f, 0.8f, 1.0f, 0.82f, 0.88f, 0.64f }, true },   // 17 TRAP: Trap triangles
    {  4, 12, 6, { 0.53f, 1.0f, 0.36f, 0.82f, 0.96f, 0.98f, 0.94f, 0.3f }, true },   // 18 TECHNO: Techno gear mandala
    {  8,  6, 5, { 0.12f, 0.84f, 0.76f, 0.7f, 0.82f, 0.62f, 0.74f, 0.38f }, true },   // 19 HOUSE: House flow
    {  7,  7, 7, { 0.67f, 0.92f, 0.44f, 1.0f, 1.0f, 1.18f, 1.0f, 0.84f }, true },   // 20 DRUM & BASS: D&B lightning
    {  3,  4, 6, { 0.28f, 0.98f, 0.62f, 0.3f, 0.74f, 0.34f, 0.7f, 0.58f }, true },   // 21 DUB / REGGAE: Dub echo spiral
    {  2,  7, 7, { 0.58f, 0.3f, 0.72f, 0.22f, 0.18f, 0.045f, 0.42f, 0.24f }, true },   // 22 AMBIENT: Ambient branches
    {  7,  5, 8, { 0.98f, 0.76f, 0.38f, 0.52f, 0.98f, 0.22f, 0.82f, 1.0f }, false },   // 23 HORROR: Horror veins
    {  8,  9, 6, { 0.72f, 0.58f, 0.94f, 0.66f, 0.72f, 0.48f, 0.9f, 0.96f }, true },   // 24 SURREAL: Surreal flow
    {  4,  8, 5, { 0.78f, 0.36f, 0.82f, 0.42f, 0.28f, 0.12f, 0.58f, 0.42f }, true },   // 25 DREAM: Dream bloom
    {  0,  5, 4, { 0.88f, 0.64f, 0.54f, 0.94f, 0.86f, 0.46f, 0.72f, 0.34f }, true },   // 26 ANIME-INSPIRED: Anime star crystal
    {  9,  8, 6, { 0.56f, 0.72f, 0.52f, 0.86f, 0.76f, 0.52f, 0.86f, 0.4f }, true },   // 27 SCI-FI: Sci-fi circuitry
    {  6,  5, 9, { 0.9f, 0.48f, 0.56f, 0.98f, 1.0f, 0.88f, 0.98f, 1.0f }, false },   // 28 GLITCH: Glitch dragon
    { 11,  9, 7, { 0.18f, 0.7f, 0.88f, 0.78f, 0.92f, 0.72f, 0.96f, 0.92f }, true },   // 29 EXPERIMENTAL: Experimental shards
    {  9, 12, 8, { 0.24f, 1.0f, 0.72f, 0.92f, 1.0f, 0.78f, 1.0f, 0.68f }, true },   // 30 MACHINE DREAM 3D: Machine Dream circuitry
};

constexpr StyleRecipe defaultRecipe {  4,  6, 4, { 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.5f, 0.25f }, false };

bool isNamedStyle (std::uint32_t style) noexcept
{
    return style >= 1 && style <= numNamedStyles;
}

float responseCurve (float x, float exponent, float defaultControl) noexcept
{
    // std::clamp passes a NaN through, and pow would hand it on to the picture.
    const auto clamped = std::clamp (std::isnan (x) ? defaultControl : x, 0.0f, 1.0f);

    if (clamped <= 0.0f)
        return 0.0f;

    return std::pow (clamped, exponent);
}

} // namespace

StyleLook getStyleLook (std::uint32_t style) noexcept
{
    return isNamedStyle (style) ? styleLooks[style - 1] : defaultLook;
}

StyleRecipe getStyleRecipe (std::uint32_t style) noexcept
{
    return isNamedStyle (style) ? styleRecipes[style - 1] : defaultRecipe;
}

float intensityCurve (float x) noexcept  { return responseCurve (x, 0.72f, VisualControls().intensity); }
float motionCurve (float x) noexcept     { return responseCurve (x, 0.82f, VisualControls().motion); }
float chaosCurve (float x) noexcept      { return responseCurve (x, 0.74f, VisualControls().chaos); }
float cutRateCurve (float x) noexcept    { return responseCurve (x, 0.70f, VisualControls().cutRate); }

} // namespace auralumen
