/*
 * Implements a Direct3D 11 immediate context over OpenGL 4.5 named objects. The calling thread
 * keeps the bound pipeline state (targets, viewports, topology, shaders, constant buffers) as COM
 * references. Each call that must touch OpenGL captures the shared name holders it needs into a
 * lambda handed to the core. Most of these are posted to the render thread and run later in order;
 * Map waits on core->run for its pointer, and the constructor, attachRenderTargets and ClearState
 * use runOrPost. RenderState holds the context's own vertex array, program pipeline and
 * framebuffer, created on the render thread and deleted by its destructor.
 */
#include "platform/d3d11/GLDeviceContext.h"
#include "platform/d3dcompiler/ShaderBytecode.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace auralumen::d3d11gl
{

namespace
{
    // Textures are copied only when both format fields agree, since the staging routes move raw
    // bytes in the transfer format and the image copy needs matching internal formats.
    bool sameLayout (const PixelFormat& a, const PixelFormat& b)
    {
        return a.internalFormat == b.internalFormat && a.transferFormat == b.transferFormat;
    }

    // UNDEFINED and every topology not listed clear valid, so Draw drops the call; the GL_POINTS
    // returned then is never used.
    GLenum toGLPrimitive (D3D11_PRIMITIVE_TOPOLOGY topology, bool& valid)
    {
        valid = true;

        switch (topology)
        {
            case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST:     return GL_POINTS;
            case D3D11_PRIMITIVE_TOPOLOGY_LINELIST:      return GL_LINES;
            case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP:     return GL_LINE_STRIP;
            case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST:  return GL_TRIANGLES;
            case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
            case D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED:
            default:                                     valid = false; return GL_POINTS;
        }
    }

    void applyRasterizerDefaults()
    {
        // Direct3D's default rasteriser state: back faces culled, clockwise on screen is the
        // front. With the upper-left origin OpenGL sees screen winding the same way round.
        glEnable (GL_CULL_FACE);
        glCullFace (GL_BACK);
        glFrontFace (GL_CW);
    }

    using BufferSlots = std::array<std::shared_ptr<BufferNames>, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT>;

    // Every slot is bound, empty ones to buffer 0, so a slot cleared since the last draw does not
    // keep an old buffer. Pixel slots are offset by ShaderBytecode::pixelConstantBufferBase; e.g.
    // pixel slot 2 binds at that base plus 2, while vertex slot 2 binds at 2.
    void bindConstantBuffers (const BufferSlots& vertexBuffers, const BufferSlots& pixelBuffers)
    {
        for (GLuint slot = 0; slot < D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT; ++slot)
        {
            glBindBufferBase (GL_UNIFORM_BUFFER, slot, vertexBuffers[slot] != nullptr ? vertexBuffers[slot]->buffer : 0u);
            glBindBufferBase (GL_UNIFORM_BUFFER, ShaderBytecode::pixelConstantBufferBase + slot,
                              pixelBuffers[slot] != nullptr ? pixelBuffers[slot]->buffer : 0u);
        }
    }

    // Turns bound COM buffers into their shared name holders, so a posted draw holds the GL
    // buffers even if the caller unbinds and releases them before the render thread gets to it;
    // empty slots stay null.
    template <typename Slots>
    BufferSlots namesOf (const Slots& slots)
    {
        BufferSlots names;

        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i] != nullptr)
                names[i] = slots[i]->getNames();

        return names;
    }
}

struct GLDeviceContext::RenderState
{
    ~RenderState()
    {
        glDeleteFramebuffers (1, &framebuffer);
        glDeleteProgramPipelines (1, &pipeline);
        glDeleteVertexArrays (1, &vertexArray);
    }

    // These three stay 0 until the constructor's task has run on the render thread.
    GLuint vertexArray = 0;
    GLuint pipeline = 0;
    GLuint framebuffer = 0;

    // Kept while attached, so that a texture released meanwhile is deleted only once the
    // framebuffer lets go of it.
    RenderTargetNames attached;
};

GLDeviceContext::GLDeviceContext (IUnknown& d, CorePtr c)
    : device (d), core (std::move (c)), renderState (makeSharedNames<RenderState> (*core))
{
    // The state outlives every command posted before its own deletion, which is posted last.
    core->runOrPost ([state = renderState.get()]
    {
        // The objects are made inside the task because the GL context is current only on the
        // render thread; runOrPost runs it at once when already there.
        glCreateVertexArrays (1, &state->vertexArray);
        glCreateProgramPipelines (1, &state->pipeline);
        glCreateFramebuffers (1, &state->framebuffer);
        // Rasteriser state is context-wide GL state: it is set here and set again by ClearState.
        applyRasterizerDefaults();
    });
}

// Unbinding in the destructor queues the detaching of targets and program stages before the render
// state is released.
GLDeviceContext::~GLDeviceContext()
{
    ClearState();
}

HRESULT GLDeviceContext::QueryInterface (REFIID riid, void** ppvObject)
{
    // All three identities resolve to the same object; any other interface zeroes the out-pointer
    // when one is given.
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11DeviceContext)
        return handOut (static_cast<ID3D11DeviceContext*> (this), ppvObject);

    if (ppvObject != nullptr)
        *ppvObject = nullptr;

    return E_NOINTERFACE;
}

// Counts go to the device, so the context adds no lifetime of its own: holding the context holds
// the device.
ULONG GLDeviceContext::AddRef()                          { return device.AddRef(); }
ULONG GLDeviceContext::Release()                         { return device.Release(); }
void GLDeviceContext::GetDevice (ID3D11Device** ppDevice)   { getOwnerDevice (core, ppDevice); }

//==============================================================================
void GLDeviceContext::UpdateSubresource (ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
                                         const void* pSrcData, UINT SrcRowPitch, UINT)
{
    // Only subresource 0 is handled; a null source or destination, like every other refused case
    // below, is dropped without notice since the method returns nothing.
    if (pDstResource == nullptr || pSrcData == nullptr || DstSubresource != 0)
        return;

    if (auto* buffer = dynamic_cast<GLBuffer*> (pDstResource))
    {
        const auto& desc = buffer->getDescription();

        // Only DEFAULT buffers take updates, and a buffer mapped at the moment is left alone so
        // the update does not land under a live mapping.
        if (desc.Usage != D3D11_USAGE_DEFAULT || buffer->isMapped)
            return;

        UINT offset = 0, size = desc.ByteWidth;

        if (pDstBox != nullptr)
        {
            // The box counts bytes along x only; e.g. left 16 and right 48 on a 64-byte buffer
            // writes 32 bytes at offset 16. An empty or reversed range, or one ending past
            // ByteWidth, drops the call.
            if (pDstBox->left >= pDstBox->right || pDstBox->right > desc.ByteWidth)
                return;

            offset = pDstBox->left;
            size = pDstBox->right - pDstBox->left;
        }

        // The caller's memory is free again when the call returns, as on the platform.
        std::vector<std::uint8_t> data (static_cast<const std::uint8_t*> (pSrcData),
                                        static_cast<const std::uint8_t*> (pSrcData) + size);

        // The copy in data is what lets this be posted instead of run; the names holder keeps the
        // GL buffer alive until the task has run.
        core->post ([names = buffer->getNames(), offset, data = std::move (data)]
        {
            glNamedBufferSubData (names->buffer, offset, static_cast<GLsizeiptr> (data.size()), data.data());
        });

        return;
    }

    if (auto* texture = dynamic_cast<GLTexture2D*> (pDstResource))
    {
        const auto& desc = texture->getDescription();

        if (desc.Usage != D3D11_USAGE_DEFAULT)
            return;

        // Without a box the whole top level is written.
        D3D11_BOX box { 0, 0, 0, desc.Width, desc.Height, 1 };

        if (pDstBox != nullptr)
        {
            box = *pDstBox;

            if (box.left >= box.right || box.top >= box.bottom || box.right > desc.Width || box.bottom > desc.Height)
                return;
        }

        // Four bytes a pixel is taken for every format; e.g. a box 10 pixels wide needs rows of 40
        // bytes, so a SrcRowPitch of 44 passes and one of 36 drops the call.
        const auto rowBytes = (box.right - box.left) * 4;

        if (SrcRowPitch < rowBytes)
            return;

        // packRows runs here, on the calling thread, with the source pitch, the row width and the
        // row count, so the posted pixels no longer depend on the caller's memory; rows are passed
        // tightly, which the unpack alignment of 1 set by the core allows.
        core->post ([names = texture->getNames(), box, transfer = texture->getFormat().transferFormat,
                     pixels = packRows (pSrcData, SrcRowPitch, rowBytes, box.bottom - box.top)]
        {
            glTextureSubImage2D (names->texture, 0, static_cast<GLint> (box.left), static_cast<GLint> (box.top),
                                 static_cast<GLsizei> (box.right - box.left), static_cast<GLsizei> (box.bottom - box.top),
                                 transfer, GL_UNSIGNED_BYTE, pixels.data());
        });
    }
}

void GLDeviceContext::CopyResource (ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource)
{
    // Copying a resource onto itself, or between a texture and a buffer, is ignored.
    if (pDstResource == nullptr || pSrcResource == nullptr || pDstResource == pSrcResource)
        return;

    auto* dstTexture = dynamic_cast<GLTexture2D*> (pDstResource);
    auto* srcTexture = dynamic_cast<GLTexture2D*> (pSrcResource);

    if (dstTexture != nullptr && srcTexture != nullptr)
    {
        const auto& dst = dstTexture->getDescription();
        const auto& src = srcTexture->getDescription();

        if (dst.Width != src.Width || dst.Height != src.Height || dst.Usage == D3D11_USAGE_IMMUTABLE
            || ! sameLayout (dstTexture->getFormat(), srcTexture->getFormat())
            || dstTexture->isMapped || srcTexture->isMapped)
            return;

        // A staging texture keeps its pixels in a pixel buffer, not in a texture, so the route
        // depends on which side is staging; the four branches cover each pairing.
        core->post ([dstNames = dstTexture->getNames(), srcNames = srcTexture->getNames(),
                     dstStaging = dstTexture->isStaging(), srcStaging = srcTexture->isStaging(),
                     width = static_cast<GLsizei> (src.Width), height = static_cast<GLsizei> (src.Height),
                     transfer = srcTexture->getFormat().transferFormat, byteSize = srcTexture->getByteSize()]
        {
            // Texture to staging: the image is read into the destination's pixel buffer through
            // the pack binding, and a fence is stored so Map and readLater can wait for that read
            // before touching the bytes.
            if (! srcStaging && dstStaging)
            {
                glBindBuffer (GL_PIXEL_PACK_BUFFER, dstNames->pixelBuffer);
                glGetTextureImage (srcNames->texture, 0, transfer, GL_UNSIGNED_BYTE, static_cast<GLsizei> (byteSize), nullptr);
                glBindBuffer (GL_PIXEL_PACK_BUFFER, 0);
                dstNames->setPendingCopy (glFenceSync (GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
            }
            else if (! srcStaging && ! dstStaging)
            {
                // Texture to texture: a direct copy of the top level, with no CPU-visible memory
                // involved.
                glCopyImageSubData (srcNames->texture, GL_TEXTURE_2D, 0, 0, 0, 0,
                                    dstNames->texture, GL_TEXTURE_2D, 0, 0, 0, 0, width, height, 1);
            }
            else if (srcStaging && ! dstStaging)
            {
                // Staging to texture: with the unpack buffer bound, the null pointer is read as
                // offset 0 into the source's pixel buffer.
                glBindBuffer (GL_PIXEL_UNPACK_BUFFER, srcNames->pixelBuffer);
                glTextureSubImage2D (dstNames->texture, 0, 0, 0, width, height, transfer, GL_UNSIGNED_BYTE, nullptr);
                glBindBuffer (GL_PIXEL_UNPACK_BUFFER, 0);
            }
            else
            {
                // Staging to staging: a buffer-to-buffer copy, fenced like the read-back so the
                // destination's Map waits for it.
                glCopyNamedBufferSubData (srcNames->pixelBuffer, dstNames->pixelBuffer, 0, 0, byteSize);
                dstNames->setPendingCopy (glFenceSync (GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
            }
        });

        return;
    }

    auto* dstBuffer = dynamic_cast<GLBuffer*> (pDstResource);
    auto* srcBuffer = dynamic_cast<GLBuffer*> (pSrcResource);

    // Buffers copy only when equal in size, into a destination that is not IMMUTABLE, with neither
    // side mapped; any mismatch is dropped without notice.
    if (dstBuffer != nullptr && srcBuffer != nullptr
        && dstBuffer->getDescription().ByteWidth == srcBuffer->getDescription().ByteWidth
        && dstBuffer->getDescription().Usage != D3D11_USAGE_IMMUTABLE
        && ! dstBuffer->isMapped && ! srcBuffer->isMapped)
        core->post ([dstNames = dstBuffer->getNames(), srcNames = srcBuffer->getNames(),
                     size = srcBuffer->getDescription().ByteWidth]
        {
            glCopyNamedBufferSubData (srcNames->buffer, dstNames->buffer, 0, 0, size);
        });
}

HRESULT GLDeviceContext::Map (ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                              D3D11_MAPPED_SUBRESOURCE* pMappedResource)
{
    // Only subresource 0, and no map flag besides DO_NOT_WAIT, is accepted.
    if (pResource == nullptr || pMappedResource == nullptr || Subresource != 0
        || (MapFlags & ~D3D11_MAP_FLAG_DO_NOT_WAIT) != 0)
        return E_INVALIDARG;

    // For staging resources the map type must be allowed by the CPU access flags; e.g. READ_WRITE
    // on a resource made with only CPU_ACCESS_READ fails. The discard and no-overwrite types are
    // left to the dynamic-buffer branch and refused here.
    auto accessFor = [MapType] (UINT cpuAccess, GLbitfield& access) -> bool
    {
        const bool canRead = (cpuAccess & D3D11_CPU_ACCESS_READ) != 0;
        const bool canWrite = (cpuAccess & D3D11_CPU_ACCESS_WRITE) != 0;

        switch (MapType)
        {
            case D3D11_MAP_READ:       access = GL_MAP_READ_BIT; return canRead;
            case D3D11_MAP_WRITE:      access = GL_MAP_WRITE_BIT; return canWrite;
            case D3D11_MAP_READ_WRITE: access = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT; return canRead && canWrite;
            case D3D11_MAP_WRITE_DISCARD:
            case D3D11_MAP_WRITE_NO_OVERWRITE:
            default:                   return false;
        }
    };

    const bool doNotWait = (MapFlags & D3D11_MAP_FLAG_DO_NOT_WAIT) != 0;

    if (auto* texture = dynamic_cast<GLTexture2D*> (pResource))
    {
        GLbitfield access = 0;

        // Only a staging texture not mapped already can be mapped.
        if (! texture->isStaging() || texture->isMapped || ! accessFor (texture->getDescription().CPUAccessFlags, access))
            return E_INVALIDARG;

        // The commands before it, the copy into it among them, are still on their way.
        if (doNotWait && ! core->isIdle())
            return DXGI_ERROR_WAS_STILL_DRAWING;

        HRESULT hr = E_FAIL;
        void* data = nullptr;

        // The task reads and writes locals by reference, which holds because run is used and the
        // results are read right after it.
        core->run ([&, names = texture->getNames().get(), byteSize = texture->getByteSize()]
        {
            // Even with the queue idle, the GPU may still be filling the pixel buffer, so the
            // fence is checked as well and a pending copy is reported instead of waited on.
            if (doNotWait && names->isCopyPending())
            {
                hr = DXGI_ERROR_WAS_STILL_DRAWING;
                return;
            }

            // Without DO_NOT_WAIT this waits for the fenced copy into the pixel buffer, so the
            // mapped bytes hold its result.
            names->waitForPendingCopy();
            data = glMapNamedBufferRange (names->pixelBuffer, 0, byteSize, access);
            hr = data != nullptr ? S_OK : E_FAIL;
        });

        if (FAILED (hr))
            return hr;

        // isMapped is set only after success, on the calling thread, which also checks it in
        // UpdateSubresource, CopyResource and Unmap.
        texture->isMapped = true;
        *pMappedResource = { data, texture->getRowPitch(), static_cast<UINT> (texture->getByteSize()) };
        return S_OK;
    }

    if (auto* buffer = dynamic_cast<GLBuffer*> (pResource))
    {
        const auto& desc = buffer->getDescription();
        GLbitfield access = 0;

        if (buffer->isMapped)
            return E_INVALIDARG;

        // Dynamic buffers take only WRITE_DISCARD, which lets GL drop the old contents, or
        // WRITE_NO_OVERWRITE, mapped unsynchronised, and constant buffers are refused the latter.
        if (desc.Usage == D3D11_USAGE_DYNAMIC)
        {
            if (MapType == D3D11_MAP_WRITE_DISCARD)
                access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
            else if (MapType == D3D11_MAP_WRITE_NO_OVERWRITE && (desc.BindFlags & D3D11_BIND_CONSTANT_BUFFER) == 0)
                access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
            else
                return E_INVALIDARG;
        }
        else if (desc.Usage != D3D11_USAGE_STAGING || ! accessFor (desc.CPUAccessFlags, access))
        {
            return E_INVALIDARG;
        }

        void* data = nullptr;
        // desc and access are read by reference inside the task, so it is run rather than posted.
        core->run ([&, names = buffer->getNames().get()]
        {
            data = glMapNamedBufferRange (names->buffer, 0, desc.ByteWidth, access);
        });

        if (data == nullptr)
            return E_FAIL;

        // For a buffer both pitches are its ByteWidth.
        buffer->isMapped = true;
        *pMappedResource = { data, desc.ByteWidth, desc.ByteWidth };
        return S_OK;
    }

    // Any other resource kind cannot be mapped.
    return E_INVALIDARG;
}

// Reads a staging texture without blocking the caller: the reader is called on the render thread
// with the mapped bytes and the row pitch once every earlier command has run. If mapping fails the
// reader gets a null pointer, and the buffer is unmapped only when mapping succeeded.
bool GLDeviceContext::readLater (ID3D11Texture2D* staging, StagingTextureReader reader)
{
    auto* texture = dynamic_cast<GLTexture2D*> (staging);

    // The texture must belong to this context's core, whose render thread owns its names; it also
    // needs CPU read access and no live Map.
    if (texture == nullptr || reader == nullptr || texture->getCore() != core || ! texture->isStaging()
        || texture->isMapped || (texture->getDescription().CPUAccessFlags & D3D11_CPU_ACCESS_READ) == 0)
        return false;

    core->post ([names = texture->getNames(), byteSize = texture->getByteSize(), rowPitch = texture->getRowPitch(),
                 reader = std::move (reader)]
    {
        // Waiting here, on the render thread, makes a CopyResource issued before this call visible
        // to the reader.
        names->waitForPendingCopy();
        const auto* pixels = static_cast<const std::uint8_t*> (glMapNamedBufferRange (names->pixelBuffer, 0, byteSize,
                                                                                       GL_MAP_READ_BIT));
        reader (pixels, rowPitch);

        if (pixels != nullptr)
            glUnmapNamedBuffer (names->pixelBuffer);
    });

    return true;
}

// isMapped is cleared at once but the GL unmap is posted, so it follows every task already queued;
// a resource not mapped, or of another kind, is ignored.
void GLDeviceContext::Unmap (ID3D11Resource* pResource, UINT Subresource)
{
    if (pResource == nullptr || Subresource != 0)
        return;

    if (auto* texture = dynamic_cast<GLTexture2D*> (pResource); texture != nullptr && texture->isMapped)
    {
        texture->isMapped = false;
        core->post ([names = texture->getNames()] { glUnmapNamedBuffer (names->pixelBuffer); });
    }
    else if (auto* buffer = dynamic_cast<GLBuffer*> (pResource); buffer != nullptr && buffer->isMapped)
    {
        buffer->isMapped = false;
        core->post ([names = buffer->getNames()] { glUnmapNamedBuffer (names->buffer); });
    }
}

//==============================================================================
void GLDeviceContext::RSSetViewports (UINT NumViewports, const D3D11_VIEWPORT* pViewports)
{
    // Too many viewports, or a count without an array, keeps the previous viewports; a count of 0
    // clears them, after which Draw draws nothing.
    if (NumViewports > viewports.size() || (NumViewports > 0 && pViewports == nullptr))
        return;

    std::copy (pViewports, pViewports + NumViewports, viewports.begin());
    viewportCount = NumViewports;
}

void GLDeviceContext::OMSetRenderTargets (UINT NumViews, ID3D11RenderTargetView* const* ppRenderTargetViews,
                                          ID3D11DepthStencilView* pDepthStencilView)
{
    // A depth-stencil view drops the whole call; NumViews 0 unbinds every target.
    if (NumViews > renderTargets.size() || (NumViews > 0 && ppRenderTargetViews == nullptr)
        || pDepthStencilView != nullptr)
        return;

    bool changed = false;

    // Slots past NumViews are cleared, since a call replaces all targets; a view of another kind
    // becomes null.
    for (size_t i = 0; i < renderTargets.size(); ++i)
    {
        auto* view = i < NumViews ? dynamic_cast<GLRenderTargetView*> (ppRenderTargetViews[i]) : nullptr;

        // Comparing pointers keeps a re-bind of the same views from rebuilding the framebuffer.
        if (renderTargets[i].Get() != view)
        {
            renderTargets[i] = view;
            changed = true;
        }
    }

    // Attached at once, so that a texture released after unbinding is not kept alive by
    // the framebuffer.
    if (changed)
        attachRenderTargets();
}

// Snapshots each bound target's texture names on the calling thread; the render thread then
// attaches slot i to colour attachment i and sets draw buffer i to it or to GL_NONE. E.g. targets
// only in slots 0 and 2 give draw buffers ATTACHMENT0, NONE, ATTACHMENT2, then NONE for the rest.
void GLDeviceContext::attachRenderTargets()
{
    RenderTargetNames names;

    for (size_t i = 0; i < renderTargets.size(); ++i)
        if (renderTargets[i] != nullptr)
            names[i] = renderTargets[i]->getTexture().getNames();

    core->runOrPost ([state = renderState.get(), names = std::move (names)]
    {
        GLenum drawBuffers[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];

        for (size_t i = 0; i < names.size(); ++i)
        {
            const auto attachment = static_cast<GLenum> (GL_COLOR_ATTACHMENT0 + i);
            const auto texture = names[i] != nullptr ? names[i]->texture : 0u;
            glNamedFramebufferTexture (state->framebuffer, attachment, texture, 0);
            drawBuffers[i] = texture != 0 ? attachment : GL_NONE;
        }

        glNamedFramebufferDrawBuffers (state->framebuffer, static_cast<GLsizei> (names.size()), drawBuffers);
        // Assigned after the attachments change, so the holder of a texture just detached is let
        // go only once the framebuffer no longer refers to it.
        state->attached = names;
    });
}

void GLDeviceContext::ClearRenderTargetView (ID3D11RenderTargetView* pRenderTargetView, const FLOAT ColorRGBA[4])
{
    auto* view = dynamic_cast<GLRenderTargetView*> (pRenderTargetView);

    if (view == nullptr || ColorRGBA == nullptr)
        return;

    // Stored as RGBA whatever the view's byte order; the colour is clamped like a clear of
    // a normalised target.
    std::array<GLfloat, 4> colour {};

    // E.g. {1.5, -0.2, 0.5, 1} is cleared as {1, 0, 0.5, 1}.
    for (size_t i = 0; i < 4; ++i)
        colour[i] = std::clamp (ColorRGBA[i], 0.0f, 1.0f);

    core->post ([names = view->getTexture().getNames(), colour]
    {
        // The texture is cleared directly, with no framebuffer or viewport involved, so the view
        // need not be bound.
        glClearTexImage (names->texture, 0, GL_RGBA, GL_FLOAT, colour.data());
    });
}

//==============================================================================
void GLDeviceContext::IASetInputLayout (ID3D11InputLayout*)
{
    // No input layout can be made, so the only state is "none".
}

void GLDeviceContext::IASetPrimitiveTopology (D3D11_PRIMITIVE_TOPOLOGY Topology)
{
    // Stored as given; Draw checks it.
    topology = Topology;
}

void GLDeviceContext::VSSetShader (ID3D11VertexShader* pVertexShader, ID3D11ClassInstance* const*, UINT)
{
    // A shader of another kind, or null, unbinds the stage; class instances are ignored.
    vertexShader = dynamic_cast<GLVertexShader*> (pVertexShader);
}

void GLDeviceContext::PSSetShader (ID3D11PixelShader* pPixelShader, ID3D11ClassInstance* const*, UINT)
{
    // As for the vertex stage, a foreign or null shader unbinds the pixel stage.
    pixelShader = dynamic_cast<GLPixelShader*> (pPixelShader);
}

void GLDeviceContext::setConstantBuffers (ConstantBuffers& slots, UINT startSlot, UINT count, ID3D11Buffer* const* buffers)
{
    // A range running past the slots is dropped whole; e.g. start 12 with count 3 against 14 slots
    // fails, since 3 > 14 - 12. Comparing with size minus start avoids the wrap that adding
    // startSlot and count could give.
    if (startSlot >= slots.size() || count > slots.size() - startSlot || (count > 0 && buffers == nullptr))
        return;

    for (UINT i = 0; i < count; ++i)
    {
        auto* buffer = dynamic_cast<GLBuffer*> (buffers[i]);

        // A buffer not made for constants is bound as nothing, as the platform does.
        if (buffer != nullptr && (buffer->getDescription().BindFlags & D3D11_BIND_CONSTANT_BUFFER) == 0)
            buffer = nullptr;

        slots[startSlot + i] = buffer;
    }
}

void GLDeviceContext::VSSetConstantBuffers (UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppConstantBuffers)
{
    setConstantBuffers (vertexConstantBuffers, StartSlot, NumBuffers, ppConstantBuffers);
}

void GLDeviceContext::PSSetConstantBuffers (UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppConstantBuffers)
{
    setConstantBuffers (pixelConstantBuffers, StartSlot, NumBuffers, ppConstantBuffers);
}

//==============================================================================
void GLDeviceContext::Draw (UINT VertexCount, UINT StartVertexLocation)
{
    bool validTopology = false;
    const auto mode = toGLPrimitive (topology, validTopology);

    const bool hasTarget = std::any_of (renderTargets.begin(), renderTargets.end(),
                                        [] (const auto& view) { return view != nullptr; });

    // Without a shader, a target or a viewport the platform draws nothing either.
    if (VertexCount == 0 || ! validTopology || vertexShader == nullptr || pixelShader == nullptr
        || ! hasTarget || viewportCount == 0)
        return;

    // Blocks while too many frames are queued, so the caller cannot run far ahead of the render
    // thread; the count moves with frameHandedOver and frameFinished on the core.
    core->waitForRoomInQueue();

    // Everything is captured by value: viewports, shader names and constant-buffer snapshots, so
    // later state changes or releases on the calling thread cannot alter this draw.
    core->post ([state = renderState.get(), mode, VertexCount, StartVertexLocation, viewports = viewports,
                 viewportCount = viewportCount, vertexProgram = vertexShader->getNames(),
                 pixelProgram = pixelShader->getNames(), vertexBuffers = namesOf (vertexConstantBuffers),
                 pixelBuffers = namesOf (pixelConstantBuffers)]
    {
        glBindFramebuffer (GL_DRAW_FRAMEBUFFER, state->framebuffer);

        // Only the first viewportCount viewports are set; higher indexes keep whatever was last
        // set.
        for (GLuint i = 0; i < viewportCount; ++i)
        {
            const auto& v = viewports[i];
            glViewportIndexedf (i, v.TopLeftX, v.TopLeftY, v.Width, v.Height);
            glDepthRangeIndexed (i, v.MinDepth, v.MaxDepth);
        }

        glUseProgramStages (state->pipeline, GL_VERTEX_SHADER_BIT, vertexProgram->program);
        glUseProgramStages (state->pipeline, GL_FRAGMENT_SHADER_BIT, pixelProgram->program);
        glBindProgramPipeline (state->pipeline);
        // The bound vertex array has no attributes, since no input layout can be made, so vertices
        // come only from the vertex index.
        glBindVertexArray (state->vertexArray);
        bindConstantBuffers (vertexBuffers, pixelBuffers);

        // StartVertexLocation becomes the first index, so the vertex index counts from it.
        glDrawArrays (mode, static_cast<GLint> (StartVertexLocation), static_cast<GLsizei> (VertexCount));
    });
}

void GLDeviceContext::Flush()
{
    // Posted, so glFlush follows every command already queued.
    core->post ([] { glFlush(); });
}

// Resets the bindings on the calling thread, then detaches every target through
// attachRenderTargets, then on the render thread empties the pipeline's stages and restores the
// rasteriser defaults.
void GLDeviceContext::ClearState()
{
    for (auto& view : renderTargets)
        view = nullptr;

    viewportCount = 0;
    topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    vertexShader = nullptr;
    pixelShader = nullptr;

    for (auto& buffer : vertexConstantBuffers)
        buffer = nullptr;

    for (auto& buffer : pixelConstantBuffers)
        buffer = nullptr;

    // Re-attached even if nothing was bound before, so the framebuffer always ends empty.
    attachRenderTargets();

    core->runOrPost ([state = renderState.get()]
    {
        glUseProgramStages (state->pipeline, GL_ALL_SHADER_BITS, 0);
        applyRasterizerDefaults();
    });
}

} // namespace auralumen::d3d11gl

namespace auralumen
{

// A staging read is handed on only when the context is this OpenGL one; any other context, or a
// null one, returns false.
bool readStagingTextureLater (ID3D11DeviceContext* context, ID3D11Texture2D* staging, StagingTextureReader reader)
{
    auto* ours = dynamic_cast<d3d11gl::GLDeviceContext*> (context);
    return ours != nullptr && ours->readLater (staging, std::move (reader));
}

} // namespace auralumen
