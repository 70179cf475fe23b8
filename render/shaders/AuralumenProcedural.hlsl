// Auralumen procedural visuals: one full-screen triangle, every pixel computed from FrameData.
//
// This source is compiled by D3DCompile (vs_5_0 / ps_5_0) and, on Linux, by glslang's HLSL front end
// followed by SPIRV-Cross to GLSL 4.50. It must mean the same under both, so it avoids the intrinsics
// whose GLSL counterparts differ from D3D:
//   - fmod: GLSL's mod takes the divisor's sign, D3D keeps the dividend's    -> fmodTruncated
//   - smoothstep: GLSL leaves falling and equal edges undefined               -> smoothEdge
//   - saturate/min on NaN: D3D gives 0 / the other operand, GLSL undefined    -> saturateSafe, compare-and-select
//   - atan2(0, 0): undefined in GLSL                                          -> atan2Defined
// Keep to these helpers when editing.

cbuffer FrameData : register(b0)
{
    float4 timing;          // time, aspect, scene kind, palette index
    float4 audio;           // rms, bass, mid, treble
    float4 dynamics;        // peak, onset, spectral motion, stereo width
    float4 rhythm;          // beat phase, bar phase, scene progress, transition
    float4 drums;           // kick, snare, hi-hat, vocal
    float4 interpretation;  // harmonic, energy, dynamic range, silence
    float4 structure;       // build-up, drop, downbeat, song section
    float4 reactivityA;     // master, kick, snare, hi-hat reactivity
    float4 reactivityB;     // bass, vocal reactivity, style index, unused
    float4 macrosA;         // intensity, motion, chaos, colour
    float4 macrosB;         // effects, cut rate, fractal variant, auto director
};

struct VertexOutput
{
    float4 position : SV_POSITION;
    float2 uv : TEXCOORD0;
};

// ---------------------------------------------------------------------------------------------
// Helpers that pin down D3D's meaning for both compilers

// saturate with D3D's NaN rule: NaN becomes 0 (GLSL's clamp leaves NaN undefined).
float saturateSafe(float x)
{
    return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0;
}

float3 saturateSafe3(float3 v)
{
    return float3(saturateSafe(v.x), saturateSafe(v.y), saturateSafe(v.z));
}

// HLSL's fmod: the result keeps the sign of x (GLSL's mod would take the sign of y).
float fmodTruncated(float x, float y)
{
    return x - y * trunc(x / y);
}

// smoothstep written out, so that falling edges (e0 > e1) are defined in GLSL too. With equal edges
// D3D's division saturates to a hard step that is 1 only beyond the edge; the same is returned here.
float smoothEdge(float e0, float e1, float x)
{
    float range = e1 - e0;
    float t = (range != 0.0) ? saturateSafe((x - e0) / range) : ((x > e0) ? 1.0 : 0.0);
    return t * t * (3.0 - 2.0 * t);
}

// atan2 with the origin mapped to angle 0.
float atan2Defined(float y, float x)
{
    bool origin = (x == 0.0) && (y == 0.0);
    return atan2(y, origin ? 1.0 : x);
}

// Row of a table chosen by thresholds half-way between the indices (value < k + 0.5 gives row k),
// clamped to firstRow..lastRow. floor(value + 0.5) alone can round up one row just below a threshold.
int halfwayRow(float value, int firstRow, int lastRow)
{
    float k = floor(value + 0.5);
    k = (value < k - 0.5) ? k - 1.0 : k;
    return (int)clamp(k, (float)firstRow, (float)lastRow);
}

float2 rotate(float2 p, float a)
{
    float s = sin(a);
    float c = cos(a);
    return float2(c * p.x - s * p.y, s * p.x + c * p.y);
}

float3 palette(float value, float shift)
{
    return 0.5 + 0.5 * cos(6.2831853 * (value + float3(0.0, 0.33, 0.67) + shift));
}

float hash21(float2 p)
{
    p = frac(p * float2(123.34, 456.21));
    float d = dot(p, p + 45.32);
    p += d;
    return frac(p.x * p.y);
}

// ---------------------------------------------------------------------------------------------
// Style tables, one row per entry of the style list (0 = AUTO ... 30 = MACHINE DREAM 3D)

// x depth, y fluid bend, z fracture and tracking, w hue identity
static const float4 genreRows[31] =
{
    float4(0.42, 0.34, 0.30, 0.00), // AUTO
    float4(0.58, 0.30, 0.28, 0.48), // NEON PULSE
    float4(0.38, 0.12, 0.10, 0.58), // CHROME DREAM
    float4(0.48, 0.52, 0.42, 0.10), // ABSTRACT SIGNAL
    float4(0.50, 0.36, 0.35, 0.96), // DARK MATTER
    float4(0.56, 0.48, 0.62, 0.54), // SOURCE REMIX
    float4(0.24, 0.08, 0.05, 0.08), // CINEMATIC
    float4(0.30, 0.22, 0.18, 0.00), // DARK
    float4(0.68, 0.92, 0.28, 0.76), // PSYCHEDELIC
    float4(0.62, 0.40, 0.48, 0.83), // CYBERPUNK
    float4(0.10, 0.20, 0.92, 0.92), // RETRO VHS
    float4(0.12, 0.14, 0.72, 0.07), // ANALOG
    float4(0.18, 0.08, 0.10, 0.06), // FILM
    float4(0.52, 0.58, 0.34, 0.62), // ABSTRACT
    float4(0.08, 0.03, 0.01, 0.48), // MINIMAL
    float4(0.58, 0.42, 0.55, 0.12), // INDUSTRIAL
    float4(0.30, 0.25, 0.34, 0.09), // UNDERGROUND HIP-HOP
    float4(0.64, 0.44, 0.62, 0.91), // TRAP
    float4(0.82, 0.26, 0.38, 0.53), // TECHNO
    float4(0.60, 0.30, 0.22, 0.12), // HOUSE
    float4(0.86, 0.58, 0.78, 0.67), // DRUM & BASS
    float4(0.40, 0.82, 0.16, 0.28), // DUB / REGGAE
    float4(0.18, 0.28, 0.03, 0.58), // AMBIENT
    float4(0.54, 0.66, 0.60, 0.98), // HORROR
    float4(0.72, 0.94, 0.40, 0.72), // SURREAL
    float4(0.36, 0.58, 0.08, 0.78), // DREAM
    float4(0.50, 0.30, 0.32, 0.88), // ANIME-INSPIRED
    float4(0.78, 0.34, 0.38, 0.56), // SCI-FI
    float4(0.58, 0.62, 1.00, 0.90), // GLITCH
    float4(0.72, 0.86, 0.78, 0.18), // EXPERIMENTAL
    float4(1.00, 0.72, 0.82, 0.24)  // MACHINE DREAM 3D
};

// x algorithm, y rotational symmetry, z speed, w spatial warp; row 0 (AUTO) is never used.
static const float4 fractalRows[31] =
{
    float4(0.0, 0.0, 0.0, 0.0),     // AUTO: escape-time field instead
    float4(4.0, 10.0, 0.72, 0.20),  // NEON PULSE: neon mandala
    float4(11.0, 8.0, 0.12, 0.08),  // CHROME DREAM: chrome crystal
    float4(5.0, 5.0, 0.44, 0.62),   // ABSTRACT SIGNAL: abstract frames
    float4(2.0, 3.0, 0.13, 0.72),   // DARK MATTER: dark veins
    float4(6.0, 4.0, 0.58, 0.82),   // SOURCE REMIX: remix dragon
    float4(0.0, 6.0, 0.10, 0.10),   // CINEMATIC: cinematic Koch
    float4(10.0, 4.0, 0.06, 0.22),  // DARK: dark architecture
    float4(3.0, 11.0, 0.92, 0.88),  // PSYCHEDELIC: psychedelic spiral
    float4(9.0, 6.0, 0.64, 0.54),   // CYBERPUNK: cyberpunk circuit
    float4(10.0, 3.0, 0.09, 0.48),  // RETRO VHS: scan lines and Cantor bars
    float4(8.0, 4.0, 0.18, 0.28),   // ANALOG: analog Lissajous
    float4(5.0, 4.0, 0.07, 0.12),   // FILM: film frames
    float4(1.0, 6.0, 0.38, 0.56),   // ABSTRACT: abstract gasket
    float4(0.0, 3.0, 0.025, 0.02),  // MINIMAL: minimal Koch
    float4(11.0, 12.0, 0.29, 0.46), // INDUSTRIAL: industrial shards
    float4(5.0, 6.0, 0.16, 0.35),   // UNDERGROUND HIP-HOP: hip-hop blocks
    float4(1.0, 3.0, 0.82, 0.64),   // TRAP: trap triangles
    float4(4.0, 12.0, 0.98, 0.30),  // TECHNO: gear mandala
    float4(8.0, 6.0, 0.62, 0.38),   // HOUSE: house flow
    float4(7.0, 7.0, 1.18, 0.84),   // DRUM & BASS: lightning
    float4(3.0, 4.0, 0.34, 0.58),   // DUB / REGGAE: echo spiral
    float4(2.0, 7.0, 0.045, 0.24),  // AMBIENT: ambient branches
    float4(7.0, 5.0, 0.22, 1.00),   // HORROR: horror veins
    float4(8.0, 9.0, 0.48, 0.96),   // SURREAL: surreal flow
    float4(4.0, 8.0, 0.12, 0.42),   // DREAM: dream bloom
    float4(0.0, 5.0, 0.46, 0.34),   // ANIME-INSPIRED: star crystal
    float4(9.0, 8.0, 0.52, 0.40),   // SCI-FI: sci-fi circuitry
    float4(6.0, 5.0, 0.88, 1.00),   // GLITCH: glitch dragon
    float4(11.0, 9.0, 0.72, 0.92),  // EXPERIMENTAL: experimental shards
    float4(9.0, 12.0, 0.78, 0.68)   // MACHINE DREAM 3D: machine circuitry
};

float4 genreProfile(float style)
{
    return genreRows[halfwayRow(style, 0, 30)];
}

float4 styleFractalProfile(float style)
{
    return fractalRows[halfwayRow(style, 1, 30)];
}

// Sensitivity of the style's layer to bass, mid, treble and transients.
float4 styleAudioProfile(float style)
{
    float identity = max(1.0, floor(style + 0.5));
    float4 generated = 0.38 + 0.62 * frac(identity * float4(0.7548777, 0.5698403, 0.4385790, 0.3183099));

    if (style > 17.5 && style < 18.5)
        return float4(1.00, 0.36, 0.82, 0.96); // TECHNO
    if (style > 19.5 && style < 20.5)
        return float4(0.92, 0.44, 1.00, 1.00); // DRUM & BASS
    if (style > 20.5 && style < 21.5)
        return float4(0.98, 0.62, 0.30, 0.74); // DUB / REGGAE
    if (style > 21.5 && style < 22.5)
        return float4(0.30, 0.72, 0.22, 0.18); // AMBIENT
    if (style > 22.5 && style < 23.5)
        return float4(0.76, 0.38, 0.52, 0.98); // HORROR
    if (style > 29.5)
        return float4(1.00, 0.72, 0.92, 1.00); // MACHINE DREAM 3D

    return generated;
}

// ---------------------------------------------------------------------------------------------
// Fractal layers

// The AUTO style's layer: a Julia-type escape field with an orbit trap.
float fractalField(float2 position, float variant, float time, float chaos)
{
    float angle = time * (0.035 + chaos * 0.08) + variant * 0.71;
    float2 q = rotate(position, angle);
    float2 z = q * (0.72 + chaos * 0.28);

    float2 c;
    if (variant < 0.5)
        c = q * 0.42 + float2(-0.54, 0.12);
    else if (variant < 1.5)
        c = float2(-0.72 + sin(time * 0.11) * 0.08, 0.23 + cos(time * 0.09) * 0.06);
    else if (variant < 2.5)
        c = float2(0.285 + sin(time * 0.07) * 0.045, 0.01 + chaos * 0.09);
    else
        c = float2(-0.39 + chaos * 0.12, -0.58 + sin(time * 0.13) * 0.07);

    float trapRadius = 0.46 + variant * 0.035;
    float orbitTrap = 10.0;
    float iteration = 0.0;

    // No early exit: escaping orbits overflow to inf and then NaN. The trap is updated by
    // compare-and-select so that a NaN distance leaves it alone, as D3D's min does.
    [unroll]
    for (int i = 0; i < 14; ++i)
    {
        z = float2(z.x * z.x - z.y * z.y, 2.0 * z.x * z.y) + c;
        float trapDistance = abs(length(z) - trapRadius);
        orbitTrap = (trapDistance < orbitTrap) ? trapDistance : orbitTrap;
        iteration += (dot(z, z) < 16.0) ? 1.0 : 0.0;
    }

    float trapGlow = exp(-orbitTrap * (12.0 + chaos * 15.0));
    float bands = 0.5 + 0.5 * sin(iteration * 1.7 + orbitTrap * 35.0 - time * 0.8);
    return saturateSafe(trapGlow * (0.58 + bands * 0.62));
}

float styledFractalField(float2 position, float style, float variant, float time, float chaos,
                         float bass, float mid, float treble, float transient)
{
    if (style < 0.5)
        return fractalField(position, variant, time, chaos);

    float4 recipe = styleFractalProfile(style);
    float4 response = styleAudioProfile(style);
    float signature = frac(style * 0.61803398875);

    float bassPulse = bass * response.x;
    float midBend = mid * response.y;
    float highDetail = treble * response.z;
    float hit = transient * response.w;

    position *= 0.88 + signature * 0.24 - bassPulse * 0.085;

    float rotation = time * (0.025 + recipe.z * 0.22) + midBend * 0.22 + signature * 6.2831853;
    position = rotate(position, rotation);

    float2 warp = float2(sin(position.y * (3.0 + recipe.w * 7.0) + time),
                         cos(position.x * (2.5 + recipe.w * 6.0) - time * 0.7));
    position += warp * recipe.w * (0.008 + midBend * 0.035 + hit * 0.018);

    float radius = length(position);
    float angle = atan2Defined(position.y, position.x);
    float symmetry = max(3.0, recipe.y);
    float algorithm = recipe.x;

    float field = 0.0;

    if (algorithm < 0.5)
    {
        // Serrated Koch crystal
        float sector = abs(frac(angle / 6.2831853 * symmetry + 0.5) - 0.5) * 2.0;
        float edge = 0.48 + (0.16 + recipe.w * 0.12) * cos(sector * 3.1415926)
                   + 0.045 * sin(sector * 18.849556 + highDetail * 3.0);
        field = exp(-abs(radius - edge) * (44.0 + highDetail * 38.0));
    }
    else if (algorithm < 1.5)
    {
        // Triangular folds
        float2 p = position * (1.4 + signature * 0.5);
        [unroll]
        for (int i = 0; i < 5; ++i)
        {
            p.x = abs(p.x) - 0.34;
            p.y = abs(p.y) - 0.20;
            p *= 1.42;
            p = float2(0.5 * p.x - 0.8660254 * p.y, 0.8660254 * p.x + 0.5 * p.y);
        }
        field = exp(-min(abs(p.x), abs(p.y)) * (18.0 + highDetail * 28.0));
    }
    else if (algorithm < 2.5)
    {
        // Branches and veins
        float branchLine = abs(sin(angle * symmetry + sin(radius * 13.0 - time * recipe.z) * (1.0 + recipe.w * 2.0)));
        float growth = abs(frac(radius * (5.0 + signature * 4.0) - midBend * 0.25) - 0.5);
        field = exp(-branchLine * (20.0 + highDetail * 18.0)) * (0.45 + exp(-growth * 20.0));
    }
    else if (algorithm < 3.5)
    {
        // Logarithmic echo spiral
        float spiral = abs(sin(log(max(0.025, radius)) * (5.0 + signature * 3.0) - angle * symmetry
                               + time * recipe.z * 2.5));
        field = exp(-spiral * (16.0 + highDetail * 24.0)) * smoothEdge(1.25, 0.08, radius);
    }
    else if (algorithm < 4.5)
    {
        // Petal and gear mandala
        float petal = abs(radius - (0.34 + 0.18 * cos(angle * symmetry + sin(radius * 9.0 + time * recipe.z) * recipe.w)));
        float inner = abs(frac(radius * (5.0 + symmetry * 0.25) - bassPulse * 0.2) - 0.5);
        field = exp(-petal * (38.0 + highDetail * 22.0)) + exp(-inner * 28.0) * 0.32;
    }
    else if (algorithm < 5.5)
    {
        // Nested polygon frames
        float frameDistance = abs(max(abs(position.x), abs(position.y)) - (0.20 + 0.42 * frac(radius * 2.7 + signature)));
        float diagonals = abs(sin((position.x + position.y) * (8.0 + symmetry) + time * recipe.z));
        field = exp(-frameDistance * (38.0 + highDetail * 26.0)) + exp(-diagonals * 34.0) * 0.22;
    }
    else if (algorithm < 6.5)
    {
        // Dragon bit-fold curve
        float2 p = position;
        [unroll]
        for (int i = 0; i < 6; ++i)
        {
            p = abs(p);
            p = (p.x < p.y) ? p.yx : p;
            p = p * 1.24 - float2(0.27 + signature * 0.05, 0.18);
        }
        field = exp(-min(abs(p.x), abs(p.y)) * (24.0 + highDetail * 35.0));
    }
    else if (algorithm < 7.5)
    {
        // Electric forks and transient fractures
        float fork = abs(sin(angle * symmetry
                             + hash21(float2(floor(radius * 18.0), floor(time * 10.0))) * (2.0 + recipe.w * 5.0)));
        float bolt = abs(position.x - sin(position.y * (8.0 + symmetry) + time * recipe.z * 5.0)
                                      * (0.035 + recipe.w * 0.12 + hit * 0.08));
        field = exp(-fork * (24.0 + highDetail * 20.0)) * 0.55 + exp(-bolt * (55.0 + hit * 70.0));
    }
    else if (algorithm < 8.5)
    {
        // Fluid Lissajous ribbons
        float ribbonA = abs(position.y - sin(position.x * (symmetry + 2.0) + time * recipe.z * 3.0) * (0.24 + midBend * 0.22));
        float ribbonB = abs(position.x - cos(position.y * (symmetry + 3.0) - time * recipe.z * 2.0) * (0.20 + recipe.w * 0.18));
        field = exp(-ribbonA * (35.0 + highDetail * 18.0)) + exp(-ribbonB * (32.0 + highDetail * 22.0)) * 0.72;
    }
    else if (algorithm < 9.5)
    {
        // Orthogonal circuitry
        float2 grid = abs(frac(position * (4.0 + symmetry * 0.42) + signature) - 0.5);
        float traces = min(grid.x, grid.y);
        float nodes = length(grid - 0.18);
        float gate = step(0.28, hash21(floor(position * (5.0 + symmetry)) + floor(time * recipe.z)));
        field = exp(-traces * (45.0 + highDetail * 35.0)) * (0.42 + gate * 0.72) + exp(-nodes * 55.0) * (0.28 + hit * 0.62);
    }
    else if (algorithm < 10.5)
    {
        // Cantor bars and scan architecture; rows below y = -1 use negative powers of 3
        float levels = floor((position.y + 1.0) * (3.0 + symmetry * 0.42));
        float gaps = abs(frac(position.x * pow(3.0, fmodTruncated(levels, 4.0)) + signature) - 0.5);
        float bars = abs(frac((position.y + time * recipe.z * 0.08) * (5.0 + symmetry)) - 0.5);
        field = exp(-bars * (42.0 + highDetail * 26.0)) * step(0.18 + recipe.w * 0.08, gaps);
    }
    else
    {
        // Faceted crystal shards
        float sector = frac(angle / 6.2831853 * symmetry + 0.5) - 0.5;
        float facet = abs(sector) * (1.0 + radius * (2.0 + recipe.w * 3.0));
        float shard = abs(radius - (0.24 + 0.47 * (1.0 - abs(sector) * 1.65) + 0.05 * sin(angle * symmetry * 2.0 + signature)));
        field = exp(-shard * (42.0 + highDetail * 30.0)) + exp(-facet * 46.0) * 0.38;
    }

    return saturateSafe(field * (0.58 + bassPulse * 0.34 + hit * 0.42));
}

// ---------------------------------------------------------------------------------------------
// Entry points

VertexOutput vertexMain(uint id : SV_VertexID)
{
    // Vertices 0, 1, 2 give (0, 0), (2, 0), (0, 2): one triangle that covers the viewport.
    float2 p = float2((float)((id << 1) & 2), (float)(id & 2));
    VertexOutput outVertex;
    outVertex.uv = p;
    outVertex.position = float4(p.x * 2.0 - 1.0, p.y * -2.0 + 1.0, 0.0, 1.0);
    return outVertex;
}

float4 pixelMain(VertexOutput input) : SV_TARGET
{
    // Frame constants
    float time = timing.x;
    float aspect = (timing.y > 0.1) ? timing.y : 0.1; // NaN also becomes 0.1, as with D3D's max
    float scene = timing.z;
    float paletteIndex = timing.w;

    float rms = saturateSafe(audio.x);
    float bass = saturateSafe(audio.y);
    float mid = saturateSafe(audio.z);
    float treble = saturateSafe(audio.w);

    float peak = saturateSafe(dynamics.x);
    float onset = saturateSafe(dynamics.y);
    float spectralMotion = saturateSafe(dynamics.z);
    float stereoWidth = saturateSafe(dynamics.w);

    float beatPhase = saturateSafe(rhythm.x);
    float barPhase = saturateSafe(rhythm.y);
    float sceneProgress = saturateSafe(rhythm.z);
    float transition = rhythm.w;

    float kickHit = saturateSafe(drums.x);
    float snareHit = saturateSafe(drums.y);
    float hatHit = saturateSafe(drums.z);
    float vocal = saturateSafe(drums.w);

    float harmonic = saturateSafe(interpretation.x);
    float energy = saturateSafe(interpretation.y);
    float dynamicRange = saturateSafe(interpretation.z);
    float silence = saturateSafe(interpretation.w);

    float buildup = saturateSafe(structure.x);
    float drop = saturateSafe(structure.y);
    float downbeat = saturateSafe(structure.z);
    float section = structure.w;

    float masterReact = saturateSafe(reactivityA.x);
    float kickDrive = kickHit * masterReact * saturateSafe(reactivityA.y);
    float snareDrive = snareHit * masterReact * saturateSafe(reactivityA.z);
    float hatDrive = hatHit * masterReact * saturateSafe(reactivityA.w);
    float bassDrive = bass * masterReact * saturateSafe(reactivityB.x);
    float vocalDrive = vocal * masterReact * saturateSafe(reactivityB.y);
    float styleIndex = reactivityB.z;

    float intensity = pow(saturateSafe(macrosA.x), 0.72);
    float motion = pow(saturateSafe(macrosA.y), 0.82);
    float chaos = pow(saturateSafe(macrosA.z), 0.74);
    float colour = saturateSafe(macrosA.w) * 0.82;

    float effects = saturateSafe(macrosB.x);
    float fxCurve = sin(effects * 1.5707963);
    float cutRate = pow(saturateSafe(macrosB.y), 0.70);
    float fractalVariant = macrosB.z;
    float director = macrosB.w;

    float motionTime = time * motion;
    float4 genre = genreProfile(styleIndex);
    float2 uv = input.uv;

    // Coordinates: y grows downwards, x spans -aspect..aspect
    float2 c = uv * 2.0 - 1.0;
    c.x *= aspect;

    // Camera punch
    float beatEnvelope = exp(-beatPhase * 8.0);
    float cameraKick = saturateSafe(bassDrive * 0.48 + kickDrive * 0.95 + onset * masterReact * 0.28
                                    + beatEnvelope * bassDrive * 0.22);
    c *= 1.0 - cameraKick * (0.012 + intensity * 0.18);

    // Stereo squeeze
    c.x /= 1.0 + stereoWidth * 0.22;

    // Audio rotation
    float audioRotation = (mid - treble * 0.35) * motion * 0.22 + sin(barPhase * 6.2831853) * stereoWidth * 0.025;
    c = rotate(c, audioRotation);

    // Hi-hat shake
    c += float2(sin(time * 73.0), cos(time * 61.0)) * hatDrive * 0.008;

    // Chaos warp
    float chaosWarp = chaos * chaos;
    c += float2(sin(c.y * (7.0 + chaos * 15.0) + motionTime * 4.2),
                cos(c.x * (6.0 + chaos * 12.0) - motionTime * 3.5)) * (chaosWarp * 0.24 + bassDrive * 0.038);

    // Glitch bands
    float glitchBand = hash21(float2(floor(uv.y * 31.0), floor(time * 9.0)));
    float reactiveGlitch = saturateSafe(fxCurve * genre.z * (0.22 + spectralMotion * 0.92) + snareDrive * 0.52
                                        + drop * masterReact * 0.18);
    float glitchGate = step(1.0 - reactiveGlitch * 0.78, glitchBand);
    c.x += (hash21(float2(floor(time * 13.0), floor(uv.y * 31.0))) - 0.5) * 0.85 * reactiveGlitch * glitchGate;
    c *= 1.0 + sin(time * 3.7 + uv.y * 11.0) * 0.09 * reactiveGlitch;

    // Machine-dream depth drive
    float machineSelected = step(29.5, styleIndex);
    float autoMachine = (1.0 - step(0.5, styleIndex)) * director
                      * saturateSafe(energy * 0.48 + dynamicRange * 0.34 + drop * 0.55 - 0.38);
    float machineMood = saturateSafe(machineSelected + autoMachine);
    float depthDrive = fxCurve * saturateSafe(0.025 + genre.x * 0.68 + energy * genre.x * 0.24
                                              + spectralMotion * genre.y * 0.18 + machineMood * 0.28
                                              + drop * masterReact * 0.16);

    // Perspective
    float perspectiveYaw = sin(motionTime * 1.35 + barPhase * 6.2831853) * depthDrive
                         * (0.06 + motion * 0.20 + stereoWidth * 0.13);
    c.x += c.y * perspectiveYaw;
    c.y *= 1.0 + cos(motionTime * 1.1 + beatPhase * 6.2831853) * depthDrive * 0.075;
    c *= 1.0 - kickDrive * depthDrive * 0.075;
    c += float2(sin(c.y * (5.0 + genre.y * 7.0) + motionTime * 2.2),
                cos(c.x * (4.0 + genre.y * 6.0) - motionTime * 1.8))
       * fxCurve * genre.y * (0.006 + motion * 0.018 + bassDrive * 0.026);

    // Cut clock
    float cutClock = floor(time * (0.5 + cutRate * 13.5));
    float cutRandom = hash21(float2(cutClock, paletteIndex + styleIndex * 0.17));
    float cutAngle = (cutRandom - 0.5) * cutRate * 0.52;
    c = rotate(c, cutAngle);
    float cutBand = hash21(float2(floor(uv.y * (4.0 + cutRate * 18.0)), cutClock));
    c.x += (cutBand - 0.5) * cutRate * step(0.68 - cutRate * 0.18, cutBand) * 0.24;

    float radius = length(c);
    float angle = atan2Defined(c.y, c.x);

    // Depth geometry
    float pulse = rms * 0.30 + bassDrive * 0.62 + kickDrive * 0.92 + onset * masterReact * 0.32
                + drop * masterReact * 0.42;
    float inverseRadius = 1.0 / max(0.055, radius);
    float depthTravel = inverseRadius * (1.20 + chaos * 2.15) - motionTime * (0.35 + motion * 2.45)
                      - time * bassDrive * 0.35;
    float depthRings = smoothEdge(0.14 + depthDrive * 0.05, 0.0, abs(frac(depthTravel) - 0.5));
    float bentAngle = angle + sin(depthTravel * 0.72 + motionTime * 1.3) * chaos * 0.92;
    float depthSpokes = smoothEdge(0.085, 0.0, abs(sin(bentAngle * (4.0 + floor(chaos * 5.0)) + bassDrive * 1.8)));
    float cellScale = inverseRadius * (1.6 + chaos * 2.2);
    float3 projectedCell = frac(float3(c.x * cellScale, c.y * cellScale, depthTravel * 0.42)) - 0.5;
    float cellEdges = smoothEdge(0.12, 0.0,
                                 min(abs(length(projectedCell.xy) - 0.34),
                                     min(abs(abs(projectedCell.x) - 0.42), abs(abs(projectedCell.y) - 0.42))));
    float machineGeometry = saturateSafe(depthRings * (0.42 + depthSpokes * 0.92) + cellEdges * (0.30 + snareDrive * 0.75));

    // Scene shape
    float shape = 0.0;
    if (scene < 0.5)
    {
        // Pulsing rings
        shape = 0.08 / max(0.008, abs(sin(radius * (12.0 + chaos * 28.0 + mid * 16.0) - motionTime * 10.0)));
        shape *= smoothEdge(1.4, 0.05, radius);
    }
    else if (scene < 1.5)
    {
        // Horizontal ribbon
        float ribbon = sin(c.x * (5.0 + chaos * 12.0 + treble * 4.0) + motionTime * 7.5)
                     * (0.12 + intensity * 0.16 + mid * 0.45);
        shape = 0.025 / max(0.003, abs(c.y - ribbon));
    }
    else if (scene < 2.5)
    {
        // Star field
        float2 cells = floor((c + motionTime * 0.11) * (4.0 + chaos * 34.0));
        float stars = step(0.94 - treble * 0.31 - onset * 0.08, hash21(cells + paletteIndex));
        shape = stars * (0.5 + 1.8 * pulse) / max(0.1, radius);
    }
    else if (scene < 3.5)
    {
        // Tunnel
        float tunnel = abs(frac(radius * (5.0 + chaos * 24.0) - motionTime * 4.5) - 0.5);
        float spokes = abs(sin(angle * (3.0 + floor(chaos * 15.0)) + motionTime * 2.5));
        shape = smoothEdge(0.16, 0.0, tunnel) + smoothEdge(0.08, 0.0, spokes) * 0.35;
    }
    else if (scene < 4.5)
    {
        // Mirrored waves, scaled by the unclamped bass
        float wave = sin(abs(c.x) * (8.0 + chaos * 15.0) - motionTime * 8.0);
        shape = 0.035 / max(0.004, abs(abs(c.y) - abs(wave) * (0.25 + audio.y * 0.5)));
    }
    else
    {
        // Flower outline
        shape = smoothEdge(0.04 + effects * 0.08 + spectralMotion * 0.025, 0.0,
                           abs(sin(angle * (3.0 + cutRate * 9.0) + motionTime) * 0.4 + radius - 0.65));
    }

    // Auto-director layers
    float bassRings = smoothEdge(0.055 + bassDrive * 0.035, 0.0, abs(frac(radius * (6.0 + chaos * 5.0) - beatPhase) - 0.5));
    float midRibbon = 0.014 / max(0.004, abs(c.y - sin(c.x * (4.0 + chaos * 9.0) + motionTime * 5.0)
                                                    * (0.06 + intensity * 0.08 + mid * 0.24)));
    float2 sparkleCells = floor(c * (13.0 + chaos * 21.0));
    float trebleSparks = step(0.982 - treble * 0.10 - hatDrive * 0.12,
                              hash21(sparkleCells + floor(time * (18.0 + hatDrive * 22.0))))
                       * (0.5 + treble * 1.4 + hatDrive * 1.5);
    shape += director * (bassRings * bassDrive * 0.32 + midRibbon * mid * 0.13
                         + trebleSparks * (treble * 0.20 + hatDrive * 0.38));
    shape += machineGeometry * depthDrive * (0.48 + pulse * 0.58);

    // Colour
    float autoStylePhase = harmonic * 0.18 + energy * 0.11 + section * 0.037;
    float selectedStylePhase = (styleIndex < 0.5) ? autoStylePhase : genre.w;
    float colourPhase = radius * 0.28 + angle * 0.035 + motionTime * 0.11 + colour + paletteIndex * 0.07
                      + spectralMotion * 0.09 + barPhase * 0.025 + selectedStylePhase;
    float3 base = palette(colourPhase, colour * 0.5);
    float glow = shape * (0.12 + intensity * 3.25 + peak * (0.08 + intensity * 0.38))
               + pulse * exp(-radius * (2.2 + bass)) * (0.12 + intensity * 0.92);
    float vignette = smoothEdge(1.55, 0.25, radius);
    float grain = (hash21(float2(uv.x * time * 997.0 + time, uv.y * timing.y * 997.0 + time)) - 0.5)
                * fxCurve * (0.10 + treble * 0.25 + spectralMotion * 0.18);
    float3 result = base * glow * vignette + base.zyx * pulse * (0.05 + stereoWidth * 0.08) + grain;

    result += palette(colourPhase + 0.42, colour) * trebleSparks * (treble * 0.12 + hatDrive * 0.28) * director;

    float vocalFocus = exp(-radius * (3.8 + vocalDrive * 2.0)) * vocalDrive;
    result += palette(colourPhase + 0.18, colour * 0.65) * vocalFocus * (0.16 + harmonic * 0.24);

    // Fractal layer
    float styleTransient = saturateSafe(onset * masterReact * 0.58 + kickDrive * 0.55 + snareDrive * 0.82 + hatDrive * 0.38);
    float fractal = styledFractalField(c * (0.68 + chaos * 0.74), styleIndex, fractalVariant, motionTime, chaos,
                                       bassDrive, mid, saturateSafe(treble + hatDrive * 0.42), styleTransient);
    float fractalStrength = 0.02 + intensity * 0.48 + fxCurve * 0.46 + pulse * 0.18 + spectralMotion * 0.18
                          + styleTransient * 0.14;
    float3 fractalColour = palette(colourPhase + fractalVariant * 0.17 + frac(styleIndex * 0.6180339) * 0.28 + 0.31,
                                   colour * 0.35);
    result += fractalColour * fractal * fractalStrength;

    // Machine colouring
    float metalBand = 0.5 + 0.5 * sin(depthTravel * 2.1 + angle * 3.0 - time * 0.32);
    float3 machineColour = lerp(float3(0.86, 0.055, 0.025), float3(0.68, 0.94, 0.10), metalBand);
    machineColour = lerp(machineColour, float3(0.58, 0.26, 0.72), snareDrive * 0.62 + treble * 0.18);
    float machineShade = machineGeometry * (0.42 + pulse * 0.62)
                       + exp(-radius * (4.0 + bassDrive * 2.0)) * bassDrive * 0.32;
    result = lerp(result, result * (0.24 + metalBand * 0.24) + machineColour * machineShade,
                  depthDrive * (0.48 + machineMood * 0.34));

    // Screen treatment
    float scanline = 0.5 + 0.5 * sin(uv.y * 1250.0 + time * 5.0);
    result *= 1.0 - scanline * fxCurve * 0.42;
    float channelPulse = sin(uv.y * 37.0 - time * 8.0) * fxCurve;
    result.x += max(0.0, channelPulse) * 0.34;
    result.z += max(0.0, -channelPulse) * 0.42;

    // Flashes: the strongest source wins
    float cutFlash = cutRate * step(frac(time * (0.35 + cutRate * 13.0)), cutRate * (0.025 + fxCurve * 0.095));
    float flash = max(cutFlash, step(0.975 - fxCurve * 0.05, hash21(float2(floor(time * 12.0), paletteIndex))));
    flash = max(flash, onset * onset * masterReact * (0.25 + director * 0.35));
    flash = max(flash, snareDrive * snareDrive * 0.75);
    flash = max(flash, drop * masterReact * (0.55 + downbeat * 0.45));
    result += flash * (0.12 + fxCurve * 0.88) * (0.22 + pulse * 0.58);

    // Scene transition during the first eighth of a scene
    float transitionAmount = saturateSafe(1.0 - sceneProgress * 8.0);
    if (transition < 0.5)
    {
        result *= 1.0 - transitionAmount * 0.45; // dissolve
    }
    else if (transition < 1.5)
    {
        result += transitionAmount * (0.30 + onset * 0.35); // flash
    }
    else if (transition < 2.5)
    {
        result *= smoothEdge(transitionAmount * 1.55, transitionAmount * 0.55, radius); // radial wipe
    }
    else
    {
        float reveal = max(abs(c.x), abs(c.y)); // geometric reveal
        result *= smoothEdge(transitionAmount * 1.35, transitionAmount * 0.35, reveal);
    }

    // Finish
    float silenceFade = lerp(1.0, 0.16 + harmonic * 0.12, silence * masterReact);
    result *= silenceFade;
    result *= 0.30 + intensity * 1.45 + energy * masterReact * (0.10 + intensity * 0.30) + buildup * masterReact * 0.10;
    result = result / (1.0 + result);

    return float4(pow(saturateSafe3(result), 1.0 / 2.2), 1.0);
}
