#pragma once

// The Direct3D objects that a device makes. Each object lives on the calling thread, with
// its description, its bindings and its reference count as the platform has them; its
// OpenGL names live on the device's render thread and are shared with the commands queued
// for them, so that a command still finds them after the object was released. Internal to
// the Direct3D layer.

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/d3d11/GLDeviceCore.h"

#include <cstdint>
#include <string>
#include <vector>

namespace auralumen::d3d11gl
{

/** OpenGL formats of a DXGI format: how the texture is stored and how its bytes are laid
    out in memory. The two 8-bit colour formats without sRGB encoding are offered. */
struct PixelFormat
{
    GLenum internalFormat = 0;
    GLenum transferFormat = 0;
};

bool getPixelFormat (DXGI_FORMAT format, PixelFormat& result);

/** Rows copied to a pitch of exactly rowBytes, as OpenGL reads them. */
std::vector<std::uint8_t> packRows (const void* source, UINT sourcePitch, UINT rowBytes, UINT rows);

/** The names of a buffer; render thread only. */
struct BufferNames
{
    ~BufferNames();

    GLuint buffer = 0;
};

/** The names of a texture: an OpenGL texture for default usage, a pixel buffer for
    staging usage; render thread only. */
struct TextureNames
{
    ~TextureNames();

    /** A copy into a staging texture is finished when this fence is signalled. */
    void setPendingCopy (GLsync fence);
    bool isCopyPending();
    void waitForPendingCopy();

    GLuint texture = 0;
    GLuint pixelBuffer = 0;
    GLsync pendingCopy = nullptr;
};

/** The separable program of a shader stage; render thread only. */
struct ProgramNames
{
    ~ProgramNames();

    GLuint program = 0;
};

class GLBuffer final : public ComObject<ID3D11Buffer>
{
public:
    static HRESULT create (const CorePtr& core, const D3D11_BUFFER_DESC* desc,
                           const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Buffer** result);

    HRESULT QueryInterface (REFIID riid, void** ppvObject) override;
    void GetDevice (ID3D11Device** ppDevice) override;
    void GetType (D3D11_RESOURCE_DIMENSION* pResourceDimension) override;
    void GetDesc (D3D11_BUFFER_DESC* pDesc) override;

    const std::shared_ptr<BufferNames>& getNames() const noexcept   { return names; }
    const D3D11_BUFFER_DESC& getDescription() const noexcept        { return description; }

    bool isMapped = false;

private:
    GLBuffer (CorePtr, const D3D11_BUFFER_DESC&);
    ~GLBuffer() override;

    CorePtr core;
    D3D11_BUFFER_DESC description;
    std::shared_ptr<BufferNames> names;
};

/** A texture, with row 0 at the top. */
class GLTexture2D final : public ComObject<ID3D11Texture2D>
{
public:
    static HRESULT create (const CorePtr& core, const D3D11_TEXTURE2D_DESC* desc,
                           const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** result);

    /** The same, for the back buffer of a swap chain. */
    static ComPtr<GLTexture2D> createBackBuffer (const CorePtr& core, UINT width, UINT height, DXGI_FORMAT format);

    HRESULT QueryInterface (REFIID riid, void** ppvObject) override;
    void GetDevice (ID3D11Device** ppDevice) override;
    void GetType (D3D11_RESOURCE_DIMENSION* pResourceDimension) override;
    void GetDesc (D3D11_TEXTURE2D_DESC* pDesc) override;

    const std::shared_ptr<TextureNames>& getNames() const noexcept   { return names; }
    const CorePtr& getCore() const noexcept                          { return core; }
    const D3D11_TEXTURE2D_DESC& getDescription() const noexcept      { return description; }
    bool isStaging() const noexcept           { return description.Usage == D3D11_USAGE_STAGING; }
    const PixelFormat& getFormat() const noexcept   { return format; }
    UINT getRowPitch() const noexcept         { return description.Width * 4; }
    GLsizeiptr getByteSize() const noexcept   { return static_cast<GLsizeiptr> (getRowPitch()) * description.Height; }

    bool isMapped = false;

private:
    GLTexture2D (CorePtr, const D3D11_TEXTURE2D_DESC&, const PixelFormat&);
    ~GLTexture2D() override;

    CorePtr core;
    D3D11_TEXTURE2D_DESC description;
    PixelFormat format;
    std::shared_ptr<TextureNames> names;
};

class GLRenderTargetView final : public ComObject<ID3D11RenderTargetView>
{
public:
    static HRESULT create (const CorePtr& core, ID3D11Resource* resource,
                           const D3D11_RENDER_TARGET_VIEW_DESC* desc, ID3D11RenderTargetView** result);

    HRESULT QueryInterface (REFIID riid, void** ppvObject) override;
    void GetDevice (ID3D11Device** ppDevice) override;
    void GetResource (ID3D11Resource** ppResource) override;
    void GetDesc (D3D11_RENDER_TARGET_VIEW_DESC* pDesc) override;

    GLTexture2D& getTexture() const noexcept   { return *texture.Get(); }

private:
    GLRenderTargetView (CorePtr, ComPtr<GLTexture2D>, const D3D11_RENDER_TARGET_VIEW_DESC&);
    ~GLRenderTargetView() override = default;

    CorePtr core;
    ComPtr<GLTexture2D> texture;
    D3D11_RENDER_TARGET_VIEW_DESC description;
};

/** A separable OpenGL program of one stage, built from D3DCompile's byte code. */
template <typename Interface>
class GLShader final : public ComObject<Interface>
{
public:
    static HRESULT create (const CorePtr& core, const void* bytecode, SIZE_T length,
                           ID3D11ClassLinkage* linkage, Interface** result);

    HRESULT QueryInterface (REFIID riid, void** ppvObject) override;
    void GetDevice (ID3D11Device** ppDevice) override;

    const std::shared_ptr<ProgramNames>& getNames() const noexcept   { return names; }

private:
    GLShader (CorePtr, std::shared_ptr<ProgramNames>);
    ~GLShader() override;

    CorePtr core;
    std::shared_ptr<ProgramNames> names;
};

using GLVertexShader = GLShader<ID3D11VertexShader>;
using GLPixelShader  = GLShader<ID3D11PixelShader>;

/** Hands the device that owns a core to a child's GetDevice. */
void getOwnerDevice (const CorePtr& core, ID3D11Device** ppDevice);

} // namespace auralumen::d3d11gl
