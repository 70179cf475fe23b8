/*
 * Implements Direct3D buffers, 2D textures, render-target views and vertex and pixel shaders over
 * OpenGL. Each create checks the description on the calling thread, returns S_FALSE when it gets
 * no result pointer, and refuses once the device is removed. Buffers and textures then hand their
 * OpenGL work to the render thread without waiting, so a later OpenGL failure marks the device
 * removed. Shaders are built with run, waiting, so compile failures reach the caller. OpenGL names
 * sit in shared Names objects whose destructors run on the render thread.
 */
#include "platform/d3d11/GLResources.h"
#include "platform/d3dcompiler/ShaderBytecode.h"

#include <cstring>
#include <vector>

namespace auralumen::d3d11gl
{

// Only the two 8-bit UNORM formats map to OpenGL. Both are stored as GL_RGBA8 and differ only in
// the component order used when uploading. Every other format, sRGB ones included, is refused.
bool getPixelFormat (DXGI_FORMAT format, PixelFormat& result)
{
    switch (format)
    {
        case DXGI_FORMAT_R8G8B8A8_UNORM:  result = { GL_RGBA8, GL_RGBA }; return true;
        case DXGI_FORMAT_B8G8R8A8_UNORM:  result = { GL_RGBA8, GL_BGRA }; return true;
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        case DXGI_FORMAT_UNKNOWN:
        default:                               return false;
    }
}

// Gives the caller its own reference to the device, or null once the core has no owner; a null
// out-pointer is ignored.
void getOwnerDevice (const CorePtr& core, ID3D11Device** ppDevice)
{
    if (ppDevice == nullptr)
        return;

    *ppDevice = core->getOwner();

    if (*ppDevice != nullptr)
        (*ppDevice)->AddRef();
}

// Copies rows into one tightly packed block, dropping the padding of the source pitch: with
// rowBytes 12, sourcePitch 16 and 2 rows, it reads bytes 0–11 and 16–27 into 24 bytes.
std::vector<std::uint8_t> packRows (const void* source, UINT sourcePitch, UINT rowBytes, UINT rows)
{
    std::vector<std::uint8_t> packed (static_cast<size_t> (rowBytes) * rows);

    for (UINT row = 0; row < rows; ++row)
        std::memcpy (packed.data() + static_cast<size_t> (row) * rowBytes,
                     static_cast<const std::uint8_t*> (source) + static_cast<size_t> (row) * sourcePitch, rowBytes);

    return packed;
}

namespace
{
    // Empties the OpenGL error flags, so the glGetError check after a creation sees only errors
    // from that creation.
    void clearErrors()
    {
        while (glGetError() != GL_NO_ERROR)
        {}
    }
}

//==============================================================================
BufferNames::~BufferNames()
{
    if (buffer != 0)
        glDeleteBuffers (1, &buffer);
}

TextureNames::~TextureNames()
{
    if (pendingCopy != nullptr)
        glDeleteSync (pendingCopy);

    if (texture != 0)
        glDeleteTextures (1, &texture);

    if (pixelBuffer != 0)
        glDeleteBuffers (1, &pixelBuffer);
}

// Only one copy is tracked: a new fence replaces the previous one and deletes it.
void TextureNames::setPendingCopy (GLsync fence)
{
    if (pendingCopy != nullptr)
        glDeleteSync (pendingCopy);

    pendingCopy = fence;
}

bool TextureNames::isCopyPending()
{
    if (pendingCopy == nullptr)
        return false;

    // A zero timeout only polls, and the flush bit makes sure the fence is submitted so it can
    // signal. Any answer other than a timeout, a failed wait included, counts as done and frees
    // the fence.
    if (glClientWaitSync (pendingCopy, GL_SYNC_FLUSH_COMMANDS_BIT, 0) == GL_TIMEOUT_EXPIRED)
        return true;

    glDeleteSync (pendingCopy);
    pendingCopy = nullptr;
    return false;
}

void TextureNames::waitForPendingCopy()
{
    if (pendingCopy == nullptr)
        return;

    // Waits in one-second steps until the fence signals or the wait fails, with no overall limit.
    while (glClientWaitSync (pendingCopy, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000) == GL_TIMEOUT_EXPIRED)
    {}

    glDeleteSync (pendingCopy);
    pendingCopy = nullptr;
}

ProgramNames::~ProgramNames()
{
    if (program != 0)
        glDeleteProgram (program);
}

//==============================================================================
GLBuffer::GLBuffer (CorePtr c, const D3D11_BUFFER_DESC& desc)
    : core (std::move (c)), description (desc), names (makeSharedNames<BufferNames> (*core))
{
}

GLBuffer::~GLBuffer() = default;

HRESULT GLBuffer::create (const CorePtr& core, const D3D11_BUFFER_DESC* desc,
                          const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Buffer** result)
{
    if (desc == nullptr || desc->ByteWidth == 0)
        return E_INVALIDARG;

    const bool isConstantBuffer = (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) != 0;

    // A constant buffer may have no other bind flag, must be a whole number of 16-byte registers,
    // and may have at most D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT of them: 100 bytes is refused
    // because 100 % 16 is 4.
    if (isConstantBuffer
        && (desc->BindFlags != D3D11_BIND_CONSTANT_BUFFER || desc->ByteWidth % 16 != 0
            || desc->ByteWidth > D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT * 16))
        return E_INVALIDARG;

    // The usage decides the OpenGL storage flags. Immutable storage keeps zero flags, so its
    // contents can only come from the initial data.
    GLbitfield storageFlags = 0;

    switch (desc->Usage)
    {
        case D3D11_USAGE_DEFAULT:
            if (desc->CPUAccessFlags != 0)
                return E_INVALIDARG;

            // The dynamic storage bit lets OpenGL accept later sub-data updates, while mapping
            // stays disallowed.
            storageFlags = GL_DYNAMIC_STORAGE_BIT;
            break;

        case D3D11_USAGE_IMMUTABLE:
            if (desc->CPUAccessFlags != 0 || initialData == nullptr || initialData->pSysMem == nullptr)
                return E_INVALIDARG;

            break;

        case D3D11_USAGE_DYNAMIC:
            if (desc->CPUAccessFlags != D3D11_CPU_ACCESS_WRITE)
                return E_INVALIDARG;

            storageFlags = GL_MAP_WRITE_BIT | GL_DYNAMIC_STORAGE_BIT;
            break;

        case D3D11_USAGE_STAGING:
            // Staging buffers bind to nothing and need read access, write access or both. They get
            // storage that can be mapped either way.
            if (desc->BindFlags != 0 || desc->CPUAccessFlags == 0
                || (desc->CPUAccessFlags & ~(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) != 0)
                return E_INVALIDARG;

            storageFlags = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_DYNAMIC_STORAGE_BIT;
            break;

        default:
            return E_INVALIDARG;
    }

    // With no result pointer, the call only checks the description and creates nothing.
    if (result == nullptr)
        return S_FALSE;

    if (FAILED (core->getDeviceRemovedReason()))
        return DXGI_ERROR_DEVICE_REMOVED;

    ComPtr<GLBuffer> buffer;
    buffer.Attach (new GLBuffer (core, *desc));

    // The initial data (ByteWidth bytes) is copied now, because the OpenGL work may run after this
    // call returns.
    std::vector<std::uint8_t> data;

    if (initialData != nullptr && initialData->pSysMem != nullptr)
        data.assign (static_cast<const std::uint8_t*> (initialData->pSysMem),
                     static_cast<const std::uint8_t*> (initialData->pSysMem) + desc->ByteWidth);

    // Made on the render thread; running out of memory there loses the device.
    core->runOrPost ([c = core.get(), names = buffer->names, size = desc->ByteWidth, data = std::move (data), storageFlags]
    {
        // The task holds the core as a plain pointer and the names by shared pointer. The names
        // stay alive until the task has run, and the task does not keep the core alive.
        clearErrors();
        glCreateBuffers (1, &names->buffer);
        glNamedBufferStorage (names->buffer, size, data.empty() ? nullptr : data.data(), storageFlags);

        // An error here shows up only after the caller got S_OK, so it marks the device removed,
        // and later creations return DXGI_ERROR_DEVICE_REMOVED.
        if (glGetError() != GL_NO_ERROR)
            c->setDeviceRemoved (E_OUTOFMEMORY);
    });

    *result = buffer.Detach();
    return S_OK;
}

HRESULT GLBuffer::QueryInterface (REFIID riid, void** ppvObject)
{
    // All four interfaces are the same object seen through ID3D11Buffer; any other id clears the
    // out-pointer and fails.
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11Resource || riid == IID_ID3D11Buffer)
        return handOut (static_cast<ID3D11Buffer*> (this), ppvObject);

    if (ppvObject != nullptr)
        *ppvObject = nullptr;

    return E_NOINTERFACE;
}

void GLBuffer::GetDevice (ID3D11Device** ppDevice)                       { getOwnerDevice (core, ppDevice); }
void GLBuffer::GetType (D3D11_RESOURCE_DIMENSION* pResourceDimension)    { *pResourceDimension = D3D11_RESOURCE_DIMENSION_BUFFER; }
void GLBuffer::GetDesc (D3D11_BUFFER_DESC* pDesc)                        { *pDesc = description; }

//==============================================================================
GLTexture2D::GLTexture2D (CorePtr c, const D3D11_TEXTURE2D_DESC& desc, const PixelFormat& pixelFormat)
    : core (std::move (c)), description (desc), format (pixelFormat), names (makeSharedNames<TextureNames> (*core))
{
}

GLTexture2D::~GLTexture2D() = default;

HRESULT GLTexture2D::create (const CorePtr& core, const D3D11_TEXTURE2D_DESC* desc,
                             const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** result)
{
    if (desc == nullptr)
        return E_INVALIDARG;

    PixelFormat pixelFormat;

    // Only textures of a supported format with one level, one layer and one sample are made, and
    // their size must be within the Direct3D 2D limit.
    if (! getPixelFormat (desc->Format, pixelFormat)
        || desc->Width == 0 || desc->Height == 0
        || desc->Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || desc->Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION
        || desc->MipLevels != 1 || desc->ArraySize != 1
        || desc->SampleDesc.Count != 1 || desc->SampleDesc.Quality != 0)
        return E_INVALIDARG;

    switch (desc->Usage)
    {
        // Default textures may be sampled, drawn into, both or neither, and have no CPU access.
        case D3D11_USAGE_DEFAULT:
            if (desc->CPUAccessFlags != 0
                || (desc->BindFlags & ~(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET)) != 0)
                return E_INVALIDARG;
            break;

        case D3D11_USAGE_IMMUTABLE:
            if (desc->CPUAccessFlags != 0 || desc->BindFlags != D3D11_BIND_SHADER_RESOURCE
                || initialData == nullptr || initialData->pSysMem == nullptr)
                return E_INVALIDARG;
            break;

        case D3D11_USAGE_STAGING:
            if (desc->BindFlags != 0 || desc->CPUAccessFlags == 0
                || (desc->CPUAccessFlags & ~(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) != 0)
                return E_INVALIDARG;
            break;

        case D3D11_USAGE_DYNAMIC:
        default:
            return E_INVALIDARG;
    }

    const bool hasData = initialData != nullptr && initialData->pSysMem != nullptr;

    // Both supported formats use four bytes per pixel, so a row of initial data must span at least
    // Width * 4 bytes: a width of 100 needs a pitch of 400 or more.
    if (hasData && initialData->SysMemPitch < desc->Width * 4)
        return E_INVALIDARG;

    if (result == nullptr)
        return S_FALSE;

    if (FAILED (core->getDeviceRemovedReason()))
        return DXGI_ERROR_DEVICE_REMOVED;

    ComPtr<GLTexture2D> texture;
    texture.Attach (new GLTexture2D (core, *desc, pixelFormat));

    std::vector<std::uint8_t> pixels;

    // Rows are packed to the texture's own row pitch before the task is queued, so the caller's
    // memory is not read after the call.
    if (hasData)
        pixels = packRows (initialData->pSysMem, initialData->SysMemPitch, texture->getRowPitch(), desc->Height);

    // Made on the render thread; running out of memory there loses the device.
    core->runOrPost ([c = core.get(), names = texture->names, d = *desc, pixelFormat, byteSize = texture->getByteSize(),
                      pixels = std::move (pixels)]
    {
        clearErrors();
        const void* data = pixels.empty() ? nullptr : pixels.data();

        // A staging texture gets no OpenGL texture, only a buffer of byteSize bytes that can be
        // mapped for reading and writing.
        if (d.Usage == D3D11_USAGE_STAGING)
        {
            glCreateBuffers (1, &names->pixelBuffer);
            glNamedBufferStorage (names->pixelBuffer, byteSize, data, GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_DYNAMIC_STORAGE_BIT);
        }
        else
        {
            glCreateTextures (GL_TEXTURE_2D, 1, &names->texture);
            glTextureStorage2D (names->texture, 1, pixelFormat.internalFormat,
                                static_cast<GLsizei> (d.Width), static_cast<GLsizei> (d.Height));
            // With one level and no mipmap filtering, the texture is complete, so sampling it
            // returns its contents.
            glTextureParameteri (names->texture, GL_TEXTURE_MAX_LEVEL, 0);
            glTextureParameteri (names->texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTextureParameteri (names->texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

            // The upload passes the transfer order of the format, so OpenGL reorders B8G8R8A8 data
            // into the RGBA8 storage.
            if (data != nullptr)
                glTextureSubImage2D (names->texture, 0, 0, 0, static_cast<GLsizei> (d.Width), static_cast<GLsizei> (d.Height),
                                     pixelFormat.transferFormat, GL_UNSIGNED_BYTE, data);
        }

        if (glGetError() != GL_NO_ERROR)
            c->setDeviceRemoved (E_OUTOFMEMORY);
    });

    *result = texture.Detach();
    return S_OK;
}

// Builds a texture for rendering and sampling through create, so the format must be one that
// getPixelFormat accepts. On any failure it returns an empty pointer.
ComPtr<GLTexture2D> GLTexture2D::createBackBuffer (const CorePtr& core, UINT width, UINT height, DXGI_FORMAT format)
{
    D3D11_TEXTURE2D_DESC desc {};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = { 1, 0 };
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;

    ComPtr<ID3D11Texture2D> texture;

    if (FAILED (create (core, &desc, nullptr, texture.GetAddressOf())))
        return {};

    return ComPtr<GLTexture2D> (static_cast<GLTexture2D*> (texture.Get()));
}

HRESULT GLTexture2D::QueryInterface (REFIID riid, void** ppvObject)
{
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11Resource || riid == IID_ID3D11Texture2D)
        return handOut (static_cast<ID3D11Texture2D*> (this), ppvObject);

    if (ppvObject != nullptr)
        *ppvObject = nullptr;

    return E_NOINTERFACE;
}

void GLTexture2D::GetDevice (ID3D11Device** ppDevice)                       { getOwnerDevice (core, ppDevice); }
void GLTexture2D::GetType (D3D11_RESOURCE_DIMENSION* pResourceDimension)    { *pResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
void GLTexture2D::GetDesc (D3D11_TEXTURE2D_DESC* pDesc)                     { *pDesc = description; }

//==============================================================================
GLRenderTargetView::GLRenderTargetView (CorePtr c, ComPtr<GLTexture2D> t, const D3D11_RENDER_TARGET_VIEW_DESC& desc)
    : core (std::move (c)), texture (std::move (t)), description (desc)
{
}

HRESULT GLRenderTargetView::create (const CorePtr& core, ID3D11Resource* resource,
                                    const D3D11_RENDER_TARGET_VIEW_DESC* desc, ID3D11RenderTargetView** result)
{
    // Resources made outside this layer and buffers fail the cast and are refused, as are textures
    // not bound as render targets.
    auto* texture = dynamic_cast<GLTexture2D*> (resource);

    if (texture == nullptr || (texture->getDescription().BindFlags & D3D11_BIND_RENDER_TARGET) == 0)
        return E_INVALIDARG;

    // Without a description, the view takes the texture's format and its only level.
    D3D11_RENDER_TARGET_VIEW_DESC viewDesc { texture->getDescription().Format, D3D11_RTV_DIMENSION_TEXTURE2D, { 0 } };

    if (desc != nullptr)
    {
        PixelFormat viewFormat, textureFormat;
        getPixelFormat (texture->getDescription().Format, textureFormat);

        // A given format must map to the same OpenGL formats as the texture's. For example,
        // R8G8B8A8_UNORM over a B8G8R8A8_UNORM texture shares GL_RGBA8 but not GL_BGRA, so it is
        // refused.
        if (desc->ViewDimension != D3D11_RTV_DIMENSION_TEXTURE2D || desc->Texture2D.MipSlice != 0
            || (desc->Format != DXGI_FORMAT_UNKNOWN
                && (! getPixelFormat (desc->Format, viewFormat) || viewFormat.internalFormat != textureFormat.internalFormat
                    || viewFormat.transferFormat != textureFormat.transferFormat)))
            return E_INVALIDARG;

        if (desc->Format != DXGI_FORMAT_UNKNOWN)
            viewDesc.Format = desc->Format;
    }

    if (result == nullptr)
        return S_FALSE;

    *result = new GLRenderTargetView (core, ComPtr<GLTexture2D> (texture), viewDesc);
    return S_OK;
}

HRESULT GLRenderTargetView::QueryInterface (REFIID riid, void** ppvObject)
{
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11View || riid == IID_ID3D11RenderTargetView)
        return handOut (static_cast<ID3D11RenderTargetView*> (this), ppvObject);

    if (ppvObject != nullptr)
        *ppvObject = nullptr;

    return E_NOINTERFACE;
}

void GLRenderTargetView::GetDevice (ID3D11Device** ppDevice)   { getOwnerDevice (core, ppDevice); }

void GLRenderTargetView::GetResource (ID3D11Resource** ppResource)
{
    // The caller gets a reference of its own, which it must release.
    texture->AddRef();
    *ppResource = texture.Get();
}

void GLRenderTargetView::GetDesc (D3D11_RENDER_TARGET_VIEW_DESC* pDesc)   { *pDesc = description; }

//==============================================================================
namespace
{
    // Maps each shader interface to the bytecode stage it must hold; only the vertex and pixel
    // interfaces have a stage.
    template <typename Interface> constexpr ShaderBytecode::Stage stageOf();
    template <> constexpr ShaderBytecode::Stage stageOf<ID3D11VertexShader>()   { return ShaderBytecode::Stage::vertex; }
    template <> constexpr ShaderBytecode::Stage stageOf<ID3D11PixelShader>()    { return ShaderBytecode::Stage::pixel; }

    // Compiles one GLSL stage and links it alone into a separable program, so it can serve as one
    // stage of a program pipeline. Returns 0 on a failed compile or link, and keeps no log.
    GLuint buildSeparableProgram (GLenum type, const std::string& source)
    {
        const auto shader = glCreateShader (type);
        const auto* text = source.c_str();
        glShaderSource (shader, 1, &text, nullptr);
        glCompileShader (shader);

        GLint compiled = GL_FALSE;
        glGetShaderiv (shader, GL_COMPILE_STATUS, &compiled);

        if (compiled != GL_TRUE)
        {
            glDeleteShader (shader);
            return 0;
        }

        const auto program = glCreateProgram();
        glProgramParameteri (program, GL_PROGRAM_SEPARABLE, GL_TRUE);
        glAttachShader (program, shader);
        glLinkProgram (program);
        // The linked program keeps what it needs, so the shader object is freed at once.
        glDetachShader (program, shader);
        glDeleteShader (shader);

        GLint linked = GL_FALSE;
        glGetProgramiv (program, GL_LINK_STATUS, &linked);

        if (linked != GL_TRUE)
        {
            glDeleteProgram (program);
            return 0;
        }

        return program;
    }
}

template <typename Interface>
GLShader<Interface>::GLShader (CorePtr c, std::shared_ptr<ProgramNames> n)
    : core (std::move (c)), names (std::move (n))
{
}

template <typename Interface>
GLShader<Interface>::~GLShader() = default;

template <typename Interface>
HRESULT GLShader<Interface>::create (const CorePtr& core, const void* bytecode, SIZE_T length,
                                     ID3D11ClassLinkage* linkage, Interface** result)
{
    ShaderBytecode::Stage stage;
    std::string glsl;

    // Class linkages are refused, and the bytecode must unpack to GLSL for the stage of this
    // interface.
    if (linkage != nullptr || ! ShaderBytecode::unpack (bytecode, length, stage, glsl) || stage != stageOf<Interface>())
        return E_INVALIDARG;

    if (result == nullptr)
        return S_FALSE;

    if (FAILED (core->getDeviceRemovedReason()))
        return DXGI_ERROR_DEVICE_REMOVED;

    // Built at once: a program that does not compile or link is the caller's failure.
    auto names = makeSharedNames<ProgramNames> (*core);
    // run waits for the task, so capturing names and glsl by reference is valid while they live on
    // this stack.
    core->run ([&]
    {
        names->program = buildSeparableProgram (stage == ShaderBytecode::Stage::vertex ? GL_VERTEX_SHADER
                                                                                       : GL_FRAGMENT_SHADER,
                                                glsl);
    });

    // On failure, names is released here, and its deleter queues the deletion of a ProgramNames
    // whose program is 0, which deletes nothing.
    if (names->program == 0)
        return E_FAIL;

    *result = new GLShader (core, std::move (names));
    return S_OK;
}

template <typename Interface>
HRESULT GLShader<Interface>::QueryInterface (REFIID riid, void** ppvObject)
{
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == Interface::iid())
        return handOut (static_cast<Interface*> (this), ppvObject);

    if (ppvObject != nullptr)
        *ppvObject = nullptr;

    return E_NOINTERFACE;
}

template <typename Interface>
void GLShader<Interface>::GetDevice (ID3D11Device** ppDevice)   { getOwnerDevice (core, ppDevice); }

// The members are defined only in this file, so these two are the only shader types available.
template class GLShader<ID3D11VertexShader>;
template class GLShader<ID3D11PixelShader>;

} // namespace auralumen::d3d11gl
