/*
 * Checks two things: that packFrameData lays each VisualFrameState field into a fixed float slot
 * of FrameData, and that PreviewRenderer behaves correctly on real windows. The packing tests read
 * FrameData back as a flat run of 44 floats and compare slot by slot. The renderer tests share a
 * fixture that opens a TestWindow for each renderer, draws states and reads the back buffer
 * through PreviewRendererProbe. TearDown resets the D3D11 test hooks, so a driver failure or
 * Present result injected by one test cannot reach the next. The Spout tests follow the sender
 * through being switched on and off, failing and shutting down, and the pixel tests measure
 * properties of actual frames.
 */
#include "PreviewRendererProbe.h"
#include "ScopedEnvironment.h"

#include "platform/d3d11/D3D11TestHooks.h"
#include "platform/d3d12/D3D12.h"
#include "platform/spout/SpoutFrameReceiver.h"
#include "render/FrameData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace auralumen;
using namespace auralumen::d3dtest;

//==============================================================================
// FrameData packing

namespace
{
// Copies the first 176 bytes of FrameData into 44 floats and returns one of them, so index i is
// the float at byte offset i * 4. memcpy avoids type-punning through a pointer cast. FrameData
// must be at least that large, and index must be below 44.
float componentAt (const FrameData& data, size_t index)
{
    float values[44];
    std::memcpy (values, &data, sizeof (values));
    return values[index];
}
}

TEST (FrameDataPacking, WritesEveryFieldAtItsShaderOffset)
{
    // Each field gets its own value, so two fields that swap slots show up as two mismatches
    // rather than passing silently.
    VisualFrameState s;
    s.time = 12.5f;           s.aspect = 0.5625f;
    s.rms = 0.11f;            s.peak = 0.12f;         s.bass = 0.13f;        s.mid = 0.14f;
    s.treble = 0.15f;         s.onset = 0.16f;        s.spectralMotion = 0.17f; s.stereoWidth = 0.18f;
    s.kickHit = 0.19f;        s.snareHit = 0.20f;     s.hatHit = 0.21f;      s.vocal = 0.22f;
    s.harmonic = 0.23f;       s.energy = 0.24f;       s.dynamicRange = 0.25f; s.silence = 0.26f;
    s.buildup = 0.27f;        s.drop = 0.28f;         s.downbeat = 0.29f;    s.beatPhase = 0.30f;
    s.barPhase = 0.31f;       s.sceneProgress = 0.32f;
    s.intensity = 0.41f;      s.motion = 0.42f;       s.chaos = 0.43f;       s.colour = 0.44f;
    s.effects = 0.45f;        s.cutRate = 0.46f;      s.reactivity = 0.47f;  s.kickReact = 0.48f;
    s.snareReact = 0.49f;     s.hatReact = 0.50f;     s.bassReact = 0.51f;   s.vocalReact = 0.52f;
    s.scene = 5;              s.paletteIndex = 11;    s.styleIndex = 30;     s.section = 7;
    s.fractalVariant = 2;     s.transition = 3;       s.sceneId = 0x1234567890abcdefull;
    s.autoDirector = true;

    // Grouped as eleven float4 rows. Integer fields arrive as floats: scene 5 becomes 5.0 at
    // offset 8, palette 11 becomes 11.0 at offset 12, and styleIndex 30 sits at reactivityB.z.
    // reactivityB.w is 0. No slot in this table holds a value taken from sceneId. autoDirector
    // true becomes the final 1.0.
    const float expected[44] = {
        12.5f, 0.5625f, 5.0f, 11.0f,      // timing
        0.11f, 0.13f, 0.14f, 0.15f,       // audio: rms, bass, mid, treble
        0.12f, 0.16f, 0.17f, 0.18f,       // dynamics: peak, onset, spectral motion, stereo width
        0.30f, 0.31f, 0.32f, 3.0f,        // rhythm
        0.19f, 0.20f, 0.21f, 0.22f,       // drums
        0.23f, 0.24f, 0.25f, 0.26f,       // interpretation
        0.27f, 0.28f, 0.29f, 7.0f,        // structure
        0.47f, 0.48f, 0.49f, 0.50f,       // reactivityA
        0.51f, 0.52f, 30.0f, 0.0f,        // reactivityB
        0.41f, 0.42f, 0.43f, 0.44f,       // macrosA
        0.45f, 0.46f, 2.0f, 1.0f          // macrosB
    };

    const auto packed = packFrameData (s);

    // The exact float comparison holds because floats are expected to pass through with no
    // arithmetic. The message gives the byte offset, so for example i = 15 reports 60, the
    // transition slot.
    for (size_t i = 0; i < 44; ++i)
        EXPECT_EQ (componentAt (packed, i), expected[i]) << "byte offset " << i * 4;
}

// 0x80000000 must give +2147483648, which a signed conversion would make negative. 0xffffffff
// gives 4294967296.0 because a float's 24-bit mantissa rounds 4294967295 up to the nearest
// representable value, 2^32.
TEST (FrameDataPacking, ConvertsUnsignedFieldsAsUnsignedAndKeepsTheFlagsInRange)
{
    struct Case { std::uint32_t value; float expected; };

    for (const auto& c : { Case { 0u, 0.0f }, Case { 3u, 3.0f }, Case { 0x80000000u, 2147483648.0f },
                           Case { 0xffffffffu, 4294967296.0f } })
    {
        VisualFrameState s;
        // A chained assignment gives all five unsigned fields the same value. They are read back
        // from timing.z (scene), timing.w (palette), rhythm.w (transition), structure.w (section)
        // and reactivityB.z (style).
        s.scene = s.paletteIndex = s.transition = s.section = s.styleIndex = c.value;
        const auto packed = packFrameData (s);
        EXPECT_EQ (packed.timing.z, c.expected) << c.value;
        EXPECT_EQ (packed.timing.w, c.expected) << c.value;
        EXPECT_EQ (packed.rhythm.w, c.expected) << c.value;
        EXPECT_EQ (packed.structure.w, c.expected) << c.value;
        EXPECT_EQ (packed.reactivityB.z, c.expected) << c.value;
    }

    // The variant reaches the shader modulo 4 even when a state carries more bits.
    for (const auto& [variant, expected] : { std::pair<std::uint32_t, float> { 3u, 3.0f }, { 4u, 0.0f }, { 7u, 3.0f },
                                             { 0xfffffffeu, 2.0f } })
    {
        // Only the low two bits of the variant survive: 4 gives 0, 7 gives 3, and 0xfffffffe gives
        // 2.
        VisualFrameState s;
        s.fractalVariant = variant;
        EXPECT_EQ (packFrameData (s).macrosB.z, expected) << variant;
    }

    VisualFrameState s;
    // autoDirector becomes exactly 0.0 or 1.0 in macrosB.w, and the neighbouring reactivityB.w
    // slot stays 0 either way.
    s.autoDirector = false;
    EXPECT_EQ (packFrameData (s).macrosB.w, 0.0f);
    s.autoDirector = true;
    EXPECT_EQ (packFrameData (s).macrosB.w, 1.0f);
    EXPECT_EQ (packFrameData (s).reactivityB.w, 0.0f);

    // Floats pass unchanged, out-of-range values included; the shader clamps them.
    s.bass = -3.0f;
    // NaN is checked with isnan because NaN never compares equal to itself, so EXPECT_EQ would
    // always fail.
    s.time = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (packFrameData (s).audio.y, -3.0f);
    EXPECT_TRUE (std::isnan (packFrameData (s).timing.x));
}

//==============================================================================
// The renderer on real windows

namespace
{
// The vertex stage uses the undeclared identifier missingPosition, so only the vertex compile
// fails while pixelMain stays valid.
const char* const vertexError = R"(
struct VertexOutput { float4 position : SV_POSITION; float2 uv : TEXCOORD0; };
VertexOutput vertexMain (uint id : SV_VertexID)
{
    VertexOutput o;
    o.position = float4 (missingPosition, 0.0, 1.0);
    o.uv = float2 (0.0, 0.0);
    return o;
}
float4 pixelMain (VertexOutput input) : SV_TARGET { return float4 (input.uv, 0.0, 1.0); }
)";

// The pixel stage's entry point is missing: only the pixel compile fails.
const char* const pixelError = R"(
struct VertexOutput { float4 position : SV_POSITION; float2 uv : TEXCOORD0; };
VertexOutput vertexMain (uint id : SV_VertexID)
{
    float2 p = float2 ((float) ((id << 1) & 2), (float) (id & 2));
    VertexOutput o;
    o.uv = p;
    o.position = float4 (p.x * 2.0 - 1.0, p.y * -2.0 + 1.0, 0.0, 1.0);
    return o;
}
float4 pixelMainRenamed (VertexOutput input) : SV_TARGET { return float4 (input.uv, 0.0, 1.0); }
)";

/** The text D3DCompile reports for one entry point of a source. */
std::string compilerMessage (const char* source, const char* entry, const char* target)
{
    // The renderer's error text is expected to end with exactly this message. The file name, flags
    // and target passed here are what produce the message being compared.
    ComPtr<ID3DBlob> code, messages;
    D3DCompile (source, std::strlen (source), "AuralumenProcedural.hlsl", nullptr, nullptr, entry, target,
                D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, code.GetAddressOf(), messages.GetAddressOf());

    // A source that compiles cleanly gives no message blob and so an empty string, which the
    // calling test rejects with ASSERT_FALSE.
    if (messages == nullptr)
        return {};

    const auto* text = static_cast<const char*> (messages->GetBufferPointer());
    // strnlen stops at the first NUL or at the end of the blob, whichever comes first, so the
    // string never carries a terminator or reads past the buffer.
    return std::string (text, strnlen (text, messages->GetBufferSize()));
}

/** A state in which the picture's coordinates are not warped: no chaos, no effects, no
    cuts, no drums, no bands that rotate or punch the camera. */
VisualFrameState unwarpedState()
{
    VisualFrameState s;
    // A fixed time makes repeated draws of this state give identical pixels. A sceneProgress of
    // 0.5 is well past the 0.125 at which the transition tests treat a transition as over.
    s.time = 1.75f;
    s.chaos = 0.0f;
    s.effects = 0.0f;
    s.cutRate = 0.0f;
    s.silence = 0.0f;
    s.energy = 0.6f;
    s.sceneProgress = 0.5f;
    return s;
}

bool samePixels (const Pixels& a, const Pixels& b)
{
    // Pixels match only if both dimensions and every byte are equal, so a frame of a different
    // size never counts as the same.
    return a.width == b.width && a.height == b.height && a.bytes == b.bytes;
}

/** The shader's colour before tone mapping and gamma, from an 8-bit channel. */
double toneMappedInput (std::uint8_t channel)
{
    // Undoes out = (x / (1 + x))^(1 / 2.2): raising to 2.2 gives x / (1 + x), and solving gives x
    // = linear / (1 - linear). For example, channel 186 gives 0.729, which raised to 2.2 gives
    // about 0.4995, so x is about 0.998. Channel 255 divides by zero, which is why callers keep to
    // bytes well below it.
    const auto linear = std::pow (channel / 255.0, 2.2);
    return linear / (1.0 - linear);
}

class PreviewRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        requireDisplay();
    }

    void TearDown() override
    {
        // The hooks are process-wide, so they are reset after every test, including one that
        // failed part way.
        D3D11TestHooks::setHardwareDriverFails (false);
        D3D11TestHooks::setNextPresentResult (S_OK);
    }

    /** A renderer ready on a window of its own. */
    void initialise (PreviewRenderer& r, int w = 160, int h = 90)
    {
        // Calling this again replaces and destroys the window made by an earlier call. A fatal
        // ASSERT here only leaves this helper, and the calling test carries on.
        window = std::make_unique<TestWindow> (w, h);
        ASSERT_NE (window->handle, nullptr);
        ASSERT_TRUE (r.initialise (window->handle, w, h)) << r.getLastError();
        ASSERT_TRUE (r.isReady());
    }

    /** Draws a state and reads the frame back. */
    static Pixels draw (PreviewRenderer& r, const VisualFrameState& state)
    {
        // A non-fatal check, so a failed frame still returns a readback. readFrame gives empty
        // Pixels once the device or back buffer is gone.
        EXPECT_TRUE (r.renderFrame (state)) << r.getLastError();
        return PreviewRendererProbe::readFrame (r);
    }

    std::unique_ptr<TestWindow> window;
};
}

TEST_F (PreviewRendererTest, StartsNotReadyWithItsDefaultTexts)
{
    // Before initialise, every query returns its default and renderFrame refuses to draw.
    auto r = makePreviewRenderer();
    EXPECT_FALSE (r->isReady());
    EXPECT_FALSE (r->isD3D12Available());
    EXPECT_EQ (r->getAdapterDescription(), "Unavailable");
    EXPECT_EQ (r->getLastError(), "");
    EXPECT_EQ (r->getSpoutStatus(), "SPOUT OFF");
    EXPECT_FALSE (r->renderFrame ({}));
}

TEST_F (PreviewRendererTest, RefusesAnInvalidWindowOrSize)
{
    TestWindow w (64, 64);
    struct Case { HWND window; int width, height; };

    // Zero width, zero height, negative width and a null window all give the same error text.
    for (const auto& c : { Case { w.handle, 0, 64 }, Case { w.handle, 64, 0 }, Case { w.handle, -5, 64 },
                           Case { nullptr, 64, 64 } })
    {
        PreviewRenderer r;
        EXPECT_FALSE (r.initialise (c.window, c.width, c.height));
        EXPECT_EQ (r.getLastError(), "The Direct3D preview window is invalid.");
        EXPECT_FALSE (r.isReady());
        EXPECT_FALSE (r.renderFrame ({}));
    }

    // A renderer that was drawing stops when initialised again with a bad size.
    PreviewRenderer r;
    initialise (r);
    // A bad size on a renderer that was drawing also releases its device. A failed initialise
    // leaves nothing from the previous setup behind.
    EXPECT_FALSE (r.initialise (window->handle, 0, 90));
    EXPECT_FALSE (r.isReady());
    EXPECT_FALSE (PreviewRendererProbe::hasDevice (r));
}

TEST_F (PreviewRendererTest, InitialisesOnAWindowAndNamesTheAdapter)
{
    PreviewRenderer r;
    initialise (r);
    EXPECT_EQ (r.getLastError(), "");
    EXPECT_NE (r.getAdapterDescription(), "Unavailable");
    EXPECT_FALSE (r.getAdapterDescription().isEmpty());

    D3D11_TEXTURE2D_DESC desc {};
    // The back buffer takes the size passed to initialise and the 8-bit RGBA format that
    // readTexture and the Spout receiver read.
    PreviewRendererProbe::getBackBuffer (r)->GetDesc (&desc);
    EXPECT_EQ (desc.Width, 160u);
    EXPECT_EQ (desc.Height, 90u);
    EXPECT_EQ (desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
}

TEST_F (PreviewRendererTest, MakesTheDirect3D12TestOncePerProcess)
{
    PreviewRenderer first;
    initialise (first);
    // Records the first renderer's answer. The Vulkan driver variables below are set only after
    // this renderer has been shut down.
    const auto available = first.isD3D12Available();
    first.shutdown();

    // A renderer started later answers as the first did, even when the test would now
    // come out otherwise: it does not build a Vulkan instance again.
    auralumen::testing::ScopedEnvironment drivers ("VK_DRIVER_FILES", "/nonexistent/auralumen_icd.json");
    auralumen::testing::ScopedEnvironment legacyDrivers ("VK_ICD_FILENAMES", "/nonexistent/auralumen_icd.json");
    // Confirms that, under these variables, a fresh D3D12 device test now reports unsupported. An
    // equal answer from the second renderer therefore comes from the stored result rather than a
    // new test.
    ASSERT_EQ (D3D12CreateDevice (nullptr, D3D_FEATURE_LEVEL_11_0, IID_ID3D12Device, nullptr), DXGI_ERROR_UNSUPPORTED);

    PreviewRenderer second;
    initialise (second);
    EXPECT_EQ (second.isD3D12Available(), available);
}

TEST_F (PreviewRendererTest, FallsBackToTheSoftwareAdapterWithoutAHardwareDriver)
{
    // With the hardware driver made to fail, the adapter must be the llvmpipe software one. Pixel
    // (80, 45) is the centre of the 160x90 frame, and its alpha must be full.
    D3D11TestHooks::setHardwareDriverFails (true);
    PreviewRenderer r;
    initialise (r);
    EXPECT_TRUE (r.getAdapterDescription().containsIgnoreCase ("llvmpipe")) << r.getAdapterDescription();

    const auto pixels = draw (r, {});
    ASSERT_EQ (pixels.width, 160u);
    EXPECT_EQ (pixels.at (80, 45)[3], 255);
}

TEST_F (PreviewRendererTest, ReportsTheDeviceStepWhenNoDriverTakesTheWindow)
{
    // A window that no longer exists: neither the hardware nor the software driver can
    // make a swap chain on it.
    HWND gone = nullptr;
    {
        TestWindow w (64, 64);
        // The window is destroyed when the inner scope ends, which leaves a handle to a window
        // that no longer exists.
        gone = w.handle;
    }

    PreviewRenderer r;
    EXPECT_FALSE (r.initialise (gone, 64, 64));
    // HRESULTs are printed as 64-bit sign-extended hex, so a negative code starts with 0xffffffff,
    // as in 0xffffffff887a0005 for DXGI_ERROR_DEVICE_REMOVED below.
    EXPECT_TRUE (r.getLastError().startsWith ("D3D11CreateDeviceAndSwapChain failed (0xffffffff")) << r.getLastError();
    EXPECT_TRUE (r.getLastError().endsWith (")."));
    EXPECT_FALSE (r.isReady());
    EXPECT_FALSE (PreviewRendererProbe::hasDevice (r));
}

TEST_F (PreviewRendererTest, ReportsTheCompilersMessageForAShaderWithAnError)
{
    struct Case { const char* source; const char* stage; const char* entry; const char* target; };

    for (const auto& c : { Case { vertexError, "vertex", "vertexMain", "vs_5_0" },
                           Case { pixelError, "pixel", "pixelMain", "ps_5_0" } })
    {
        // The message is produced from the same broken source given to the renderer's constructor,
        // so the expected text follows whatever the installed compiler says.
        const auto message = compilerMessage (c.source, c.entry, c.target);
        ASSERT_FALSE (message.empty()) << c.stage;

        TestWindow w (64, 64);
        PreviewRenderer r (c.source);
        EXPECT_FALSE (r.initialise (w.handle, 64, 64));
        EXPECT_EQ (r.getLastError(), juce::String ("Could not compile the ") + c.stage + " shader: "
                                         + juce::String::fromUTF8 (message.c_str()));
        EXPECT_FALSE (r.isReady());
        EXPECT_FALSE (PreviewRendererProbe::hasDevice (r)) << "a compile failure shuts the renderer down";
        EXPECT_FALSE (r.renderFrame ({}));
    }
}

TEST_F (PreviewRendererTest, ARefusedPresentationCountsAsDrawnAndOtherFailuresStopTheRenderer)
{
    PreviewRenderer r;
    initialise (r);

    // A Present that reports it is still drawing counts as a drawn frame. The renderer stays ready
    // and records no error.
    D3D11TestHooks::setNextPresentResult (DXGI_ERROR_WAS_STILL_DRAWING);
    EXPECT_TRUE (r.renderFrame ({}));
    EXPECT_TRUE (r.isReady());
    EXPECT_EQ (r.getLastError(), "");

    // Any other Present failure stops the renderer and keeps its code in the error text.
    D3D11TestHooks::setNextPresentResult (DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_FALSE (r.renderFrame ({}));
    EXPECT_FALSE (r.isReady());
    EXPECT_EQ (r.getLastError(), "Present failed (0xffffffff887a0005).");

    // It stays stopped, and a frame on a stopped renderer changes nothing.
    EXPECT_FALSE (r.renderFrame ({}));
    EXPECT_EQ (r.getLastError(), "Present failed (0xffffffff887a0005).");
}

TEST_F (PreviewRendererTest, ResizesOnlyToANewValidSize)
{
    PreviewRenderer r;
    initialise (r, 160, 90);
    // This raw pointer is only compared for identity and is never dereferenced after a resize.
    auto* before = PreviewRendererProbe::getBackBuffer (r);

    // The same size, a zero width and a negative height all keep the existing back buffer.
    r.resize (160, 90);
    EXPECT_EQ (PreviewRendererProbe::getBackBuffer (r), before) << "the same size keeps the buffers";
    r.resize (0, 50);
    r.resize (50, -1);
    EXPECT_EQ (PreviewRendererProbe::getBackBuffer (r), before);
    EXPECT_TRUE (r.isReady());

    r.resize (96, 120);
    EXPECT_TRUE (r.isReady()) << r.getLastError();
    const auto pixels = draw (r, {});
    EXPECT_EQ (pixels.width, 96u);
    EXPECT_EQ (pixels.height, 120u);
    // Pixel (95, 119) is the bottom-right corner, so its full alpha shows that the new portrait
    // size is drawn all the way to the edge.
    EXPECT_EQ (pixels.at (95, 119)[3], 255) << "the whole new size is drawn";

    // A renderer that is not ready is left alone.
    r.shutdown();
    // After a shutdown, a resize does not bring the buffers back.
    r.resize (200, 100);
    EXPECT_FALSE (r.isReady());
    EXPECT_EQ (PreviewRendererProbe::getBackBuffer (r), nullptr);
}

//==============================================================================
// Spout

TEST_F (PreviewRendererTest, SpoutSwitchedOnBeforeReadyStartsWithTheFirstFrame)
{
    PreviewRenderer r;
    // Enabling Spout before initialise only records the wish: no sender exists and the status
    // stays off.
    r.setSpoutEnabled (true);
    EXPECT_EQ (r.getSpoutStatus(), "SPOUT OFF");
    EXPECT_EQ (PreviewRendererProbe::getSpoutSender (r), nullptr);

    initialise (r);
    EXPECT_EQ (PreviewRendererProbe::getSpoutSender (r), nullptr) << "made by the first frame, not by initialise";

    const auto drawn = draw (r, unwarpedState());
    const auto* sender = PreviewRendererProbe::getSpoutSender (r);
    ASSERT_NE (sender, nullptr);
    // The status is checked against the base name, while the sender's own name below is checked
    // only by its prefix.
    EXPECT_EQ (r.getSpoutStatus(), "SPOUT: Auralumen");
    EXPECT_TRUE (PreviewRendererProbe::isSpoutSending (r));

    // Another process may already publish "Auralumen"; the sender then takes the next free name.
    EXPECT_TRUE (juce::String (sender->GetName()).startsWith ("Auralumen"));
    SpoutFrameReceiver receiver (sender->GetName());
    SpoutReceivedFrame frame;
    ASSERT_TRUE (receiver.receive (frame));
    EXPECT_EQ (frame.width, 160u);
    EXPECT_EQ (frame.height, 90u);
    EXPECT_EQ (frame.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    // The received bytes equal the readback, whose rows run from the top, so the shared texture
    // has the same row order.
    EXPECT_EQ (frame.pixels, drawn.bytes) << "receivers get the frame just drawn, upright";
}

TEST_F (PreviewRendererTest, SpoutOffAndOnAgainReusesTheReleasedSender)
{
    PreviewRenderer r;
    initialise (r);
    r.setSpoutEnabled (true);
    // Enabling on a renderer that is already ready makes the sender at once, and it reports READY
    // until a frame is sent.
    EXPECT_EQ (r.getSpoutStatus(), "SPOUT READY");
    const auto* sender = PreviewRendererProbe::getSpoutSender (r);
    ASSERT_NE (sender, nullptr);

    draw (r, {});
    const std::string name = sender->GetName();
    SpoutFrameReceiver receiver (name);
    SpoutReceivedFrame frame;
    ASSERT_TRUE (receiver.receive (frame));
    // The frame counter is kept so the frame sent after Spout is switched back on can be shown to
    // be newer.
    const auto firstFrame = frame.frame;

    r.setSpoutEnabled (false);
    EXPECT_EQ (r.getSpoutStatus(), "SPOUT OFF");
    EXPECT_FALSE (PreviewRendererProbe::isSpoutSending (r));
    // Switching off keeps the same sender object while stopping publication.
    EXPECT_EQ (PreviewRendererProbe::getSpoutSender (r), sender);
    EXPECT_FALSE (receiver.receive (frame)) << "publication stops";

    draw (r, {});
    EXPECT_EQ (r.getSpoutStatus(), "SPOUT OFF") << "frames are not sent while Spout is off";
    EXPECT_FALSE (receiver.receive (frame));

    r.setSpoutEnabled (true);
    EXPECT_EQ (PreviewRendererProbe::getSpoutSender (r), sender) << "the same object is used again";
    draw (r, {});
    EXPECT_EQ (r.getSpoutStatus(), "SPOUT: Auralumen");
    ASSERT_TRUE (SpoutFrameReceiver (sender->GetName()).receive (frame));
    // A new receiver on the sender's name sees a higher frame counter than the first publication.
    EXPECT_GT (frame.frame, firstFrame);

    r.shutdown();
    // Only shutdown releases the sender object.
    EXPECT_EQ (PreviewRendererProbe::getSpoutSender (r), nullptr);
}

TEST_F (PreviewRendererTest, ARendererThatStoppedNoLongerClaimsToSendToSpout)
{
    PreviewRenderer r;
    initialise (r);
    r.setSpoutEnabled (true);
    draw (r, {});
    ASSERT_EQ (r.getSpoutStatus(), "SPOUT: Auralumen");
    const std::string name = PreviewRendererProbe::getSpoutSender (r)->GetName();

    // A removed device stops the renderer, turns the status off and ends publication.
    D3D11TestHooks::setNextPresentResult (DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_FALSE (r.renderFrame ({}));
    EXPECT_FALSE (r.isReady());
    EXPECT_EQ (r.getSpoutStatus(), "SPOUT OFF");
    EXPECT_FALSE (PreviewRendererProbe::isSpoutSending (r));

    SpoutReceivedFrame frame;
    EXPECT_FALSE (SpoutFrameReceiver (name).receive (frame)) << "receivers do not keep a frozen frame";

    // The same after a shutdown of a renderer that was sending.
    PreviewRenderer second;
    initialise (second);
    second.setSpoutEnabled (true);
    draw (second, {});
    ASSERT_EQ (second.getSpoutStatus(), "SPOUT: Auralumen");
    // A shutdown also clears the status of a renderer that was sending.
    second.shutdown();
    EXPECT_EQ (second.getSpoutStatus(), "SPOUT OFF");
}

//==============================================================================
// Pixels of real draws

TEST_F (PreviewRendererTest, EveryPixelIsOpaqueWhateverTheState)
{
    PreviewRenderer r;
    initialise (r, 128, 72);
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // State 0 is the default. The others cover a loud drop, two style, scene and transition
    // combinations, huge and negative values, NaNs, indices far past any table, and a portrait
    // aspect with variant 3.
    std::vector<VisualFrameState> states (8);
    states[1].time = 93.25f; states[1].energy = 1.0f; states[1].kickHit = 1.0f; states[1].drop = 1.0f; states[1].silence = 0.0f;
    states[2].styleIndex = 30; states[2].scene = 3; states[2].transition = 1; states[2].effects = 1.0f;
    states[3].styleIndex = 8; states[3].scene = 5; states[3].transition = 3; states[3].chaos = 1.0f;
    states[4].bass = 1.0e6f; states[4].treble = -50.0f; states[4].intensity = 40.0f; states[4].time = 1.0e7f;
    states[5].rms = nan; states[5].mid = nan; states[5].beatPhase = nan; states[5].intensity = nan; states[5].aspect = nan;
    states[6].styleIndex = 200; states[6].scene = 99; states[6].paletteIndex = 4000; states[6].transition = 17;
    states[7].aspect = 0.5625f; states[7].styleIndex = 12; states[7].fractalVariant = 3;

    for (size_t i = 0; i < states.size(); ++i)
    {
        const auto pixels = draw (r, states[i]);
        ASSERT_EQ (pixels.width, 128u);
        bool allOpaque = true;

        // Alpha is the fourth byte of each 4-byte pixel, so the scan starts at byte 3 and steps by
        // 4.
        for (size_t p = 3; p < pixels.bytes.size(); p += 4)
            allOpaque = allOpaque && pixels.bytes[p] == 255;

        EXPECT_TRUE (allOpaque) << "state " << i;
    }

    // A plain state draws a picture, not the clear colour alone.
    const auto pixels = draw (r, unwarpedState());
    const auto maxChannel = *std::max_element (pixels.bytes.begin(), pixels.bytes.end(),
                                               [] (auto a, auto b) { return a < b; });
    // Alpha always sets the maximum to 255, so this checks the readback format rather than
    // brightness.
    EXPECT_EQ (maxChannel, 255);   // alpha
    int lit = 0;

    for (size_t p = 0; p < pixels.bytes.size(); p += 4)
        lit += (pixels.bytes[p] > 8 || pixels.bytes[p + 1] > 8 || pixels.bytes[p + 2] > 8) ? 1 : 0;

    // More than a tenth of the 9216 pixels, which is over 921, must have some colour channel above
    // 8.
    EXPECT_GT (lit, 128 * 72 / 10);
}

TEST_F (PreviewRendererTest, TwoDrawsOfTheSameStateAreIdentical)
{
    PreviewRenderer r;
    initialise (r);
    VisualFrameState state;
    state.time = 7.3f; state.energy = 0.8f; state.kickHit = 0.6f; state.styleIndex = 9; state.silence = 0.0f;

    const auto first = draw (r, state);
    // A default state drawn in between shows that nothing from one frame carries over into the
    // next.
    draw (r, VisualFrameState {});
    const auto second = draw (r, state);
    EXPECT_TRUE (samePixels (first, second));

    state.time += 0.25f;
    // A quarter of a second later the picture must differ, so the clock actually reaches the
    // shader.
    EXPECT_FALSE (samePixels (first, draw (r, state))) << "the picture moves with the clock";
}

TEST_F (PreviewRendererTest, ADissolveDimsTheFirstFrameOfASceneBy45Percent)
{
    PreviewRenderer r;
    initialise (r);
    auto state = unwarpedState();
    state.transition = 0;

    // The same state is drawn once after the dissolve and once on its first frame, so the two
    // frames differ only by the transition.
    state.sceneProgress = 0.125f;   // the transition has ended
    const auto settled = draw (r, state);
    state.sceneProgress = 0.0f;
    const auto first = draw (r, state);

    std::vector<double> ratios;

    for (size_t i = 0; i < settled.bytes.size(); ++i)
        if (i % 4 != 3 && settled.bytes[i] >= 60 && settled.bytes[i] <= 235 && first.bytes[i] >= 40)
            ratios.push_back (toneMappedInput (first.bytes[i]) / toneMappedInput (settled.bytes[i]));

    ASSERT_GT (ratios.size(), 200u);
    // The median of the per-channel ratios ignores pixels where tone mapping or rounding distorts
    // the ratio. Expecting 0.55 means 45% of the pre-tone-mapped colour is removed.
    std::nth_element (ratios.begin(), ratios.begin() + static_cast<long> (ratios.size() / 2), ratios.end());
    EXPECT_NEAR (ratios[ratios.size() / 2], 0.55, 0.02);
}

TEST_F (PreviewRendererTest, ARadialWipeStartsBlackBeyondRadius155)
{
    const int w = 160, h = 90;
    PreviewRenderer r;
    initialise (r, w, h);
    auto state = unwarpedState();
    state.transition = 2;
    state.aspect = static_cast<float> (w) / static_cast<float> (h);

    state.sceneProgress = 0.0f;
    const auto first = draw (r, state);
    state.sceneProgress = 0.125f;
    const auto settled = draw (r, state);

    int outside = 0, litOutsideLater = 0, litInside = 0;

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            // Pixel centres are mapped to -1 to 1, and x is scaled by the aspect. At 160/90 =
            // 1.778, the corner pixel (0, 0) gives cx of about -1.767 and cy of about -0.989, so
            // its radius is about 2.02.
            const auto cx = ((x + 0.5) / w * 2.0 - 1.0) * state.aspect;
            const auto cy = (y + 0.5) / h * 2.0 - 1.0;
            const auto radius = std::sqrt (cx * cx + cy * cy);
            const auto* p = first.at (static_cast<UINT> (x), static_cast<UINT> (y));
            const auto* later = settled.at (static_cast<UINT> (x), static_cast<UINT> (y));

            // Beyond radius 1.56 every pixel of the first frame must be black. Inside 0.5, the
            // count shows that the centre already shows the picture.
            if (radius > 1.56)
            {
                ++outside;
                EXPECT_EQ (p[0] + p[1] + p[2], 0) << x << "," << y;
                litOutsideLater += (later[0] + later[1] + later[2] > 0) ? 1 : 0;
            }
            else if (radius < 0.5)
            {
                litInside += (p[0] + p[1] + p[2] > 0) ? 1 : 0;
            }
        }
    }

    EXPECT_GT (outside, 500);
    // More than half of the pixels outside that radius must be lit once the scene has settled, so
    // the black corners come from the wipe and not from the scene.
    EXPECT_GT (litOutsideLater, outside / 2) << "the corners are drawn once the wipe has passed";
    EXPECT_GT (litInside, 100) << "the centre is open from the first frame";
}

TEST_F (PreviewRendererTest, AnAspectBelowOneTenthCountsAsOneTenth)
{
    PreviewRenderer r;
    initialise (r, 64, 128);
    auto state = unwarpedState();   // without effects, so no grain reads the raw aspect

    state.aspect = 0.1f;
    const auto reference = draw (r, state);

    // A tenth, a twentieth, zero and a negative aspect must all draw the same frame, so any aspect
    // below 0.1 is treated as 0.1.
    for (const float aspect : { 0.05f, 0.0f, -2.0f })
    {
        state.aspect = aspect;
        EXPECT_TRUE (samePixels (draw (r, state), reference)) << aspect;
    }

    state.aspect = 0.2f;
    // 0.2 must differ, which shows that the aspect above the floor still reaches the shader.
    EXPECT_FALSE (samePixels (draw (r, state), reference)) << "a wider aspect changes the picture";
}
