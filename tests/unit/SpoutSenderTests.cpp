/*
 * Tests that a spoutDX sender on a hardware D3D11 device publishes rendered textures that a
 * SpoutFrameReceiver can read back by name. The fixture owns the device, its immediate context and
 * the test pipeline, and gives each test a sender name built from the process id and the test
 * name. drawFrame renders the gradient into a new render target, openSender prepares a sender, and
 * expectGradient checks the four corner pixels of a received frame. Each test sends textures and
 * then compares what the receiver sees: size, format, frame count and pixels, and also what
 * happens after a release, a close, a name clash or drawing over a texture just sent.
 */
#include "D3DTestSupport.h"

#include "platform/spout/SpoutDX.h"
#include "platform/spout/SpoutFrameReceiver.h"

#include <string>
#include <unistd.h>

using namespace auralumen;
using namespace auralumen::d3dtest;

namespace
{
class SpoutSender : public ::testing::Test
{
protected:
    // A fatal assertion here ends SetUp, and gtest then skips the test body, so no test runs
    // without a device and a pipeline.
    void SetUp() override
    {
        requireDisplay();
        // Hardware driver with BGRA support and the default feature levels; the device and the
        // context are written into the fixture's ComPtrs.
        ASSERT_EQ (D3D11CreateDevice (nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                      nullptr, 0, D3D11_SDK_VERSION, device.GetAddressOf(), nullptr,
                                      context.GetAddressOf()), S_OK);
        ASSERT_TRUE (pipeline.create (device.Get()));

        // Tests run in parallel processes: each publishes under a name of its own.
        senderName = "AuralumenTest-" + std::to_string (getpid()) + "-"
                     + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    /** A render target with the test gradient drawn into it, as the renderer's back buffer. */
    ComPtr<ID3D11Texture2D> drawFrame (UINT width, UINT height, float blue)
    {
        // One mip level, one array slice, no multisampling; bound as a render target so the
        // pipeline can draw into it, and as a shader resource.
        D3D11_TEXTURE2D_DESC desc { width, height, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, { 1, 0 }, D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0 };
        ComPtr<ID3D11Texture2D> texture;
        ComPtr<ID3D11RenderTargetView> view;
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_EQ (device->CreateTexture2D (&desc, nullptr, texture.GetAddressOf()), S_OK);
        EXPECT_EQ (device->CreateRenderTargetView (texture.Get(), nullptr, view.GetAddressOf()), S_OK);
        pipeline.draw (context.Get(), view.Get(), width, height, blue);
        // The render target view is released on return, while the drawn texture is returned to the
        // caller.
        return texture;
    }

    /** A sender set up as the renderer sets it up. */
    void openSender (spoutDX& sender)
    {
        // A fatal failure here only returns from openSender; the calling test goes on with the
        // sender left as it is.
        ASSERT_TRUE (sender.OpenDirectX11 (device.Get()));
        ASSERT_TRUE (sender.SetSenderName (senderName.c_str()));
        sender.SetSenderFormat (DXGI_FORMAT_R8G8B8A8_UNORM);
    }

    static void expectGradient (const SpoutReceivedFrame& frame, float blue)
    {
        // Checks the four corners; for a 48x32 frame these are (0,0), (47,0), (0,31) and (47,31).
        for (auto [x, y] : { std::pair<UINT, UINT> { 0, 0 }, { frame.width - 1, 0 }, { 0, frame.height - 1 },
                             { frame.width - 1, frame.height - 1 } })
        {
            const auto* p = frame.getPixel (x, y);
            // Byte 0 follows x, byte 1 follows y, and byte 2 is the constant blue; with blue 0.25
            // it must be within 2 of 63.75.
            EXPECT_NEAR (p[0], expectedGradient (x, frame.width), 2) << x << "," << y;
            EXPECT_NEAR (p[1], expectedGradient (y, frame.height), 2) << x << "," << y;
            EXPECT_NEAR (p[2], blue * 255.0f, 2) << x << "," << y;
        }
    }

    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    TestPipeline pipeline;
    std::string senderName;
};
}

TEST_F (SpoutSender, PublishesEachFrameUprightWithItsSizeFormatAndCount)
{
    spoutDX sender;
    openSender (sender);
    SpoutFrameReceiver receiver (senderName);
    SpoutReceivedFrame frame;

    EXPECT_FALSE (receiver.receive (frame)) << "nothing is published before the first send";

    // Frame counting starts at 1 with the first send, and receive reports the sender's name, size
    // and format.
    ASSERT_TRUE (sender.SendTexture (drawFrame (48, 32, 0.25f).Get()));
    ASSERT_TRUE (receiver.receive (frame));
    EXPECT_EQ (frame.senderName, senderName);
    EXPECT_EQ (frame.width, 48u);
    EXPECT_EQ (frame.height, 32u);
    EXPECT_EQ (frame.format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ (frame.frame, 1u);
    expectGradient (frame, 0.25f);

    ASSERT_TRUE (sender.SendTexture (drawFrame (48, 32, 0.75f).Get()));
    ASSERT_TRUE (receiver.receive (frame));
    EXPECT_EQ (frame.frame, 2u);
    expectGradient (frame, 0.75f);
    // The sender's own frame count matches what the receiver saw after two sends.
    EXPECT_EQ (sender.GetFrame(), 2);
    EXPECT_STREQ (sender.GetName(), senderName.c_str());
}

// After ReleaseSender the name disappears for old and new receivers, and the next SendTexture sets
// the sender up again under the same name.
TEST_F (SpoutSender, StopsOnReleaseAndPublishesAgainOnALaterSend)
{
    spoutDX sender;
    openSender (sender);
    SpoutFrameReceiver receiver (senderName);
    SpoutReceivedFrame frame;

    auto texture = drawFrame (32, 32, 0.5f);
    ASSERT_TRUE (sender.SendTexture (texture.Get()));
    ASSERT_TRUE (receiver.receive (frame));
    const auto frameBeforeRelease = frame.frame;

    sender.ReleaseSender();
    EXPECT_FALSE (sender.IsInitialized());
    EXPECT_FALSE (receiver.receive (frame)) << "a receiver that was reading sees the sender gone";
    SpoutFrameReceiver lateReceiver (senderName);
    EXPECT_FALSE (lateReceiver.receive (frame)) << "and a new receiver finds nothing";

    // The same texture is sent again; the frame count only has to grow, not start again at 1.
    ASSERT_TRUE (sender.SendTexture (texture.Get()));
    EXPECT_TRUE (sender.IsInitialized());
    ASSERT_TRUE (receiver.receive (frame));
    EXPECT_GT (frame.frame, frameBeforeRelease);
    expectGradient (frame, 0.5f);
    // The receiver created while the sender was released finds it now.
    EXPECT_TRUE (lateReceiver.receive (frame));
}

TEST_F (SpoutSender, FollowsTheTexturesSize)
{
    spoutDX sender;
    openSender (sender);
    SpoutFrameReceiver receiver (senderName);
    SpoutReceivedFrame frame;

    // The size grows and then shrinks; each frame holds width * height * 4 bytes, e.g. 32 * 24 * 4
    // = 3072.
    for (auto [width, height] : { std::pair<UINT, UINT> { 32, 24 }, { 96, 64 }, { 20, 10 } })
    {
        ASSERT_TRUE (sender.SendTexture (drawFrame (width, height, 1.0f).Get()));
        ASSERT_TRUE (receiver.receive (frame));
        EXPECT_EQ (frame.width, width);
        EXPECT_EQ (frame.height, height);
        EXPECT_EQ (frame.pixels.size(), static_cast<size_t> (width) * height * 4);
        expectGradient (frame, 1.0f);
        EXPECT_EQ (sender.GetWidth(), width);
    }
}

TEST_F (SpoutSender, PublishesInTheSendersFormat)
{
    spoutDX sender;
    openSender (sender);
    // Overrides the RGBA format that openSender set, before the first send.
    sender.SetSenderFormat (DXGI_FORMAT_B8G8R8A8_UNORM);

    ASSERT_TRUE (sender.SendTexture (drawFrame (16, 16, 1.0f).Get()));
    SpoutFrameReceiver receiver (senderName);
    SpoutReceivedFrame frame;
    ASSERT_TRUE (receiver.receive (frame));
    EXPECT_EQ (frame.format, DXGI_FORMAT_B8G8R8A8_UNORM);

    // Pixel (15,0) of a 16x16 frame drawn with blue 1.0: byte 0 holds blue at 255, and byte 2
    // holds red from the gradient at the last column.
    const auto* p = frame.getPixel (15, 0);
    EXPECT_NEAR (p[0], 255, 1) << "blue first";
    EXPECT_NEAR (p[2], expectedGradient (15, 16), 2) << "red third";
}

TEST_F (SpoutSender, SendsNothingWithoutADevice)
{
    // The texture is made on the fixture's device before any sender exists.
    auto texture = drawFrame (8, 8, 0.0f);
    spoutDX sender;
    sender.SetSenderName (senderName.c_str());
    // Only a name is set, with no device opened, so the send fails.
    EXPECT_FALSE (sender.SendTexture (texture.Get()));

    ASSERT_TRUE (sender.OpenDirectX11 (device.Get()));
    EXPECT_TRUE (sender.SendTexture (texture.Get()));

    sender.CloseDirectX11();
    // After CloseDirectX11 a send fails again, and so does a null texture.
    EXPECT_FALSE (sender.SendTexture (texture.Get()));
    EXPECT_FALSE (sender.SendTexture (nullptr));
}

TEST_F (SpoutSender, ASecondLiveSenderOfTheSameNameTakesTheNextFreeName)
{
    // Both senders ask for the same name; the second one to send is expected to get the name with
    // "_1" appended.
    spoutDX first, second;
    openSender (first);
    openSender (second);

    ASSERT_TRUE (first.SendTexture (drawFrame (8, 8, 0.0f).Get()));
    ASSERT_TRUE (second.SendTexture (drawFrame (8, 8, 1.0f).Get()));
    EXPECT_EQ (std::string (second.GetName()), senderName + "_1");

    SpoutReceivedFrame frame;
    SpoutFrameReceiver firstReceiver (senderName), secondReceiver (senderName + "_1");
    ASSERT_TRUE (firstReceiver.receive (frame));
    // Byte 2 at (0,0) tells the senders apart: the first was drawn with blue 0, the second with
    // blue 1, so 0 against 255.
    EXPECT_NEAR (frame.getPixel (0, 0)[2], 0, 1);
    ASSERT_TRUE (secondReceiver.receive (frame));
    EXPECT_NEAR (frame.getPixel (0, 0)[2], 255, 1);
}

TEST_F (SpoutSender, PublishesTheTextureAsItWasWhenSent)
{
    // The sender hands the copy to the device and returns: drawing over the texture at
    // once must not change the frame on its way.
    D3D11_TEXTURE2D_DESC desc { 48, 32, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, { 1, 0 }, D3D11_USAGE_DEFAULT,
                                D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, 0 };
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<ID3D11RenderTargetView> view;
    ASSERT_EQ (device->CreateTexture2D (&desc, nullptr, texture.GetAddressOf()), S_OK);
    ASSERT_EQ (device->CreateRenderTargetView (texture.Get(), nullptr, view.GetAddressOf()), S_OK);

    spoutDX sender;
    openSender (sender);
    SpoutFrameReceiver receiver (senderName);
    SpoutReceivedFrame frame;

    // Each pair is drawn and sent, then the other value is drawn over the same texture at once.
    for (const auto& [sent, drawnOver] : { std::pair<float, float> { 0.25f, 0.75f }, { 1.0f, 0.0f } })
    {
        pipeline.draw (context.Get(), view.Get(), 48, 32, sent);
        ASSERT_TRUE (sender.SendTexture (texture.Get()));
        pipeline.draw (context.Get(), view.Get(), 48, 32, drawnOver);

        ASSERT_TRUE (receiver.receive (frame));
        expectGradient (frame, sent);
        // The received frame is the latest one the sender counted.
        EXPECT_EQ (frame.frame, static_cast<UINT64> (sender.GetFrame()));
    }
}

// Three 320x180 frames are sent and the sender then goes away: run 0 releases it explicitly and
// run 1 lets the destructor end it.
TEST_F (SpoutSender, StopsOnlyAfterTheFramesOnTheirWay)
{
    SpoutReceivedFrame frame;

    for (int run = 0; run < 2; ++run)
    {
        {
            spoutDX sender;
            openSender (sender);

            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE (sender.SendTexture (drawFrame (320, 180, 0.5f).Get()));

            // Released (first run) or destroyed (second run) before the device has drawn them.
            if (run == 0)
            {
                sender.ReleaseSender();
                // Right after the release a new receiver finds nothing, and a new send publishes
                // again.
                EXPECT_FALSE (SpoutFrameReceiver (senderName).receive (frame));
                ASSERT_TRUE (sender.SendTexture (drawFrame (320, 180, 0.5f).Get()));
                ASSERT_TRUE (SpoutFrameReceiver (senderName).receive (frame));
                expectGradient (frame, 0.5f);
            }
        }

        // In both runs, once the sender has been destroyed at the end of its scope, its name can
        // no longer be found.
        EXPECT_FALSE (SpoutFrameReceiver (senderName).receive (frame));
    }
}
