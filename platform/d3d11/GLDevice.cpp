/*
 * Creates Direct3D 11 devices that run on an OpenGL core. createDevice checks the arguments, picks
 * a feature level and checks any swap chain description. It then creates a GLDeviceCore and wraps
 * it in a GLDevice, and can build a GLSwapChain on the same core. It writes its outputs only once
 * every step has succeeded. The device forwards each resource creation to the matching GL type
 * along with the shared core, owns its immediate context and hands out GLAdapter objects that
 * report the renderer's name.
 */
#include "platform/d3d11/D3D11.h"
#include "platform/d3d11/D3D11TestHooks.h"
#include "platform/d3d11/GLDeviceContext.h"
#include "platform/d3d11/GLSwapChain.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace auralumen
{

namespace
{
    // Set only through D3D11TestHooks. createDevice reads it after every argument check, so a bad
    // call still gets E_INVALIDARG rather than the forced failure.
    bool hardwareDriverFails = false;
}

void D3D11TestHooks::setHardwareDriverFails (bool shouldFail)
{
    hardwareDriverFails = shouldFail;
}

namespace d3d11gl
{

/** The graphics adapter of a device: the OpenGL renderer. */
class GLAdapter final : public ComObject<IDXGIAdapter>
{
public:
    explicit GLAdapter (CorePtr c) : core (std::move (c)) {}

    HRESULT QueryInterface (REFIID riid, void** ppvObject) override
    {
        // Every other interface, IDXGIDevice included, gets E_NOINTERFACE, and the out pointer is
        // cleared when one is given.
        if (riid == IID_IUnknown || riid == IID_IDXGIAdapter)
            return handOut (static_cast<IDXGIAdapter*> (this), ppvObject);

        if (ppvObject != nullptr)
            *ppvObject = nullptr;

        return E_NOINTERFACE;
    }

    HRESULT GetDesc (DXGI_ADAPTER_DESC* pDesc) override
    {
        if (pDesc == nullptr)
            return E_INVALIDARG;

        *pDesc = {};

        // The renderer's name is ASCII in every driver we know; anything else is replaced.
        const auto& name = core->getRendererName();
        // At most 127 characters are copied, so the last of the 128 WCHARs keeps the zero from the
        // reset above; a 200-character name becomes 127 characters plus the terminator.
        const auto length = std::min (name.size(), std::size (pDesc->Description) - 1);

        for (size_t i = 0; i < length; ++i)
        {
            const auto c = static_cast<unsigned char> (name[i]);
            // Bytes are checked one at a time, so a two-byte UTF-8 character turns into two '?'
            // marks.
            pDesc->Description[i] = c < 0x80 ? static_cast<WCHAR> (c) : L'?';
        }

        return S_OK;
    }

private:
    ~GLAdapter() override = default;

    CorePtr core;
};

/** A Direct3D 11 device with its DXGI side and its immediate context. */
class GLDevice final : public ComObject<ID3D11Device, IDXGIDevice>
{
public:
    GLDevice (CorePtr c, D3D_FEATURE_LEVEL level)
        : core (std::move (c)), featureLevel (level)
    {
        // The core is told its owner before the context is built on it, and it keeps that owner
        // until the destructor clears it.
        core->setOwner (this);
        context = std::make_unique<GLDeviceContext> (static_cast<ID3D11Device&> (*this), core);
    }

    // IUnknown resolves to the ID3D11Device base, so every IUnknown query on this object returns
    // the same pointer whichever interface it started from.
    HRESULT QueryInterface (REFIID riid, void** ppvObject) override
    {
        if (riid == IID_IUnknown || riid == IID_ID3D11Device)
            return handOut (static_cast<ID3D11Device*> (this), ppvObject);

        if (riid == IID_IDXGIDevice)
            return handOut (static_cast<IDXGIDevice*> (this), ppvObject);

        if (ppvObject != nullptr)
            *ppvObject = nullptr;

        return E_NOINTERFACE;
    }

    HRESULT CreateBuffer (const D3D11_BUFFER_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                          ID3D11Buffer** ppBuffer) override
    {
        // Each Create method only forwards to the resource type together with the shared core; the
        // argument checks happen there.
        return GLBuffer::create (core, pDesc, pInitialData, ppBuffer);
    }

    HRESULT CreateTexture2D (const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                             ID3D11Texture2D** ppTexture2D) override
    {
        return GLTexture2D::create (core, pDesc, pInitialData, ppTexture2D);
    }

    HRESULT CreateRenderTargetView (ID3D11Resource* pResource, const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                    ID3D11RenderTargetView** ppRTView) override
    {
        return GLRenderTargetView::create (core, pResource, pDesc, ppRTView);
    }

    HRESULT CreateVertexShader (const void* pShaderBytecode, SIZE_T BytecodeLength,
                                ID3D11ClassLinkage* pClassLinkage, ID3D11VertexShader** ppVertexShader) override
    {
        return GLVertexShader::create (core, pShaderBytecode, BytecodeLength, pClassLinkage, ppVertexShader);
    }

    HRESULT CreatePixelShader (const void* pShaderBytecode, SIZE_T BytecodeLength,
                               ID3D11ClassLinkage* pClassLinkage, ID3D11PixelShader** ppPixelShader) override
    {
        return GLPixelShader::create (core, pShaderBytecode, BytecodeLength, pClassLinkage, ppPixelShader);
    }

    void GetImmediateContext (ID3D11DeviceContext** ppImmediateContext) override
    {
        if (ppImmediateContext == nullptr)
            return;

        // The reference is taken on the device, which owns the context through a unique pointer,
        // rather than on a separate context object.
        AddRef();
        *ppImmediateContext = context.get();
    }

    D3D_FEATURE_LEVEL GetFeatureLevel() override   { return featureLevel; }

    HRESULT GetAdapter (IDXGIAdapter** pAdapter) override
    {
        // A new adapter is made on each call, sharing this device's core.
        if (pAdapter == nullptr)
            return E_INVALIDARG;

        *pAdapter = new GLAdapter (core);
        return S_OK;
    }

    const CorePtr& getCore() const noexcept   { return core; }

private:
    ~GLDevice() override
    {
        // The context goes first, while the core still names this device as its owner; clearing
        // the owner afterwards keeps the core from pointing at a destroyed device.
        context.reset();
        core->setOwner (nullptr);
    }

    CorePtr core;
    D3D_FEATURE_LEVEL featureLevel;
    std::unique_ptr<GLDeviceContext> context;
};

namespace
{
    // Used when the caller passes no list. Because it is ordered highest first and has no 11_1,
    // the default choice is 11_0; 11_1 is picked only when a caller lists it.
    constexpr D3D_FEATURE_LEVEL defaultFeatureLevels[] = {
        D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
        D3D_FEATURE_LEVEL_9_3, D3D_FEATURE_LEVEL_9_2, D3D_FEATURE_LEVEL_9_1
    };

    bool isKnownFeatureLevel (D3D_FEATURE_LEVEL level)
    {
        switch (level)
        {
            case D3D_FEATURE_LEVEL_9_1:  case D3D_FEATURE_LEVEL_9_2:  case D3D_FEATURE_LEVEL_9_3:
            case D3D_FEATURE_LEVEL_10_0: case D3D_FEATURE_LEVEL_10_1:
            case D3D_FEATURE_LEVEL_11_0: case D3D_FEATURE_LEVEL_11_1:
            case D3D_FEATURE_LEVEL_12_0: case D3D_FEATURE_LEVEL_12_1: case D3D_FEATURE_LEVEL_12_2:
                return true;
            default:
                return false;
        }
    }

    // OpenGL 4.5 core covers everything up to feature level 11_1 that this layer offers.
    constexpr D3D_FEATURE_LEVEL highestOfferedLevel = D3D_FEATURE_LEVEL_11_1;

    HRESULT createDevice (IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void* software, UINT flags,
                          const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                          const DXGI_SWAP_CHAIN_DESC* swapChainDesc, IDXGISwapChain** swapChainOut,
                          ID3D11Device** deviceOut, D3D_FEATURE_LEVEL* featureLevelOut,
                          ID3D11DeviceContext** contextOut)
    {
        // Clearing the outputs first means every failure return leaves them null.
        if (swapChainOut != nullptr)  *swapChainOut = nullptr;
        if (deviceOut != nullptr)     *deviceOut = nullptr;
        if (contextOut != nullptr)    *contextOut = nullptr;

        // Only the default adapter is accepted, with no software module and no flags beyond the
        // three listed.
        if (sdkVersion != D3D11_SDK_VERSION || adapter != nullptr || software != nullptr
            || (featureLevels == nullptr && featureLevelCount != 0)
            || (flags & ~(D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_DEBUG
                          | D3D11_CREATE_DEVICE_BGRA_SUPPORT)) != 0)
            return E_INVALIDARG;

        if (swapChainOut != nullptr && swapChainDesc == nullptr)
            return E_INVALIDARG;

        // UNKNOWN is reported as an invalid argument, while REFERENCE, NULL and SOFTWARE are
        // reported as unsupported.
        if (driverType != D3D_DRIVER_TYPE_HARDWARE && driverType != D3D_DRIVER_TYPE_WARP)
            return driverType == D3D_DRIVER_TYPE_UNKNOWN ? E_INVALIDARG : DXGI_ERROR_UNSUPPORTED;

        if (featureLevels == nullptr)
        {
            featureLevels = defaultFeatureLevels;
            featureLevelCount = static_cast<UINT> (std::size (defaultFeatureLevels));
        }

        // The whole list is checked before a level is chosen, so one unknown entry anywhere
        // rejects the call, even after an entry that would have been chosen.
        for (UINT i = 0; i < featureLevelCount; ++i)
            if (! isKnownFeatureLevel (featureLevels[i]))
                return E_INVALIDARG;

        const D3D_FEATURE_LEVEL* chosen = nullptr;

        // The first entry in the caller's order that is no higher than 11_1 wins, which works
        // because the enum values rise with the level. For example, {12_0, 11_1, 10_0} picks 11_1,
        // since 0xc000 is above 0xb100, and {12_1, 12_0} picks nothing.
        for (UINT i = 0; i < featureLevelCount && chosen == nullptr; ++i)
            if (featureLevels[i] <= highestOfferedLevel)
                chosen = featureLevels + i;

        if (chosen == nullptr)
            return DXGI_ERROR_UNSUPPORTED;

        DXGI_SWAP_CHAIN_DESC checkedDesc {};

        // The description is checked before any core exists, so a bad one fails without any OpenGL
        // work.
        if (swapChainOut != nullptr)
        {
            checkedDesc = *swapChainDesc;

            if (const auto hr = GLSwapChain::checkDescription (checkedDesc); FAILED (hr))
                return hr;
        }

        // Only the hardware type is forced to fail; WARP still succeeds, which lets callers'
        // fallback paths be tested.
        if (driverType == D3D_DRIVER_TYPE_HARDWARE && hardwareDriverFails)
            return DXGI_ERROR_UNSUPPORTED;

        CorePtr core;

        if (const auto hr = GLDeviceCore::create (driverType, core); FAILED (hr))
            return hr;

        ComPtr<ID3D11Device> device;
        // Attach takes over the new object's reference without adding one. If creating the swap
        // chain fails below, the ComPtr releases the device on return.
        device.Attach (static_cast<ID3D11Device*> (new GLDevice (core, *chosen)));

        ComPtr<IDXGISwapChain> swapChain;

        // The swap chain is built on the same core as the device.
        if (swapChainOut != nullptr)
            if (const auto hr = GLSwapChain::create (core, *swapChainDesc, swapChain.GetAddressOf()); FAILED (hr))
                return hr;

        // No output is written until both device and swap chain exist, so a failure never leaves a
        // partial result behind.
        if (featureLevelOut != nullptr)
            *featureLevelOut = *chosen;

        if (contextOut != nullptr)
            device->GetImmediateContext (contextOut);

        if (swapChainOut != nullptr)
            *swapChainOut = swapChain.Detach();

        if (deviceOut != nullptr)
            *deviceOut = device.Detach();

        return S_OK;
    }
}

} // namespace d3d11gl

HRESULT D3D11CreateDeviceAndSwapChain (IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, void* Software,
                                       UINT Flags, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                                       UINT SDKVersion, const DXGI_SWAP_CHAIN_DESC* pSwapChainDesc,
                                       IDXGISwapChain** ppSwapChain, ID3D11Device** ppDevice,
                                       D3D_FEATURE_LEVEL* pFeatureLevel, ID3D11DeviceContext** ppImmediateContext)
{
    return d3d11gl::createDevice (pAdapter, DriverType, Software, Flags, pFeatureLevels, FeatureLevels, SDKVersion,
                                  pSwapChainDesc, ppSwapChain, ppDevice, pFeatureLevel, ppImmediateContext);
}

HRESULT D3D11CreateDevice (IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, void* Software, UINT Flags,
                           const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                           ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                           ID3D11DeviceContext** ppImmediateContext)
{
    // With a null description and a null swap chain output, createDevice skips every swap chain
    // step.
    return d3d11gl::createDevice (pAdapter, DriverType, Software, Flags, pFeatureLevels, FeatureLevels, SDKVersion,
                                  nullptr, nullptr, ppDevice, pFeatureLevel, ppImmediateContext);
}

} // namespace auralumen
