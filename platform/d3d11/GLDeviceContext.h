#pragma once

#include "platform/d3d11/D3D11ReadBack.h"
#include "platform/d3d11/GLResources.h"

#include <array>
#include <memory>

namespace auralumen::d3d11gl
{

/** The immediate context of a device. Its references are the device's: it lives exactly
    as long as the device. The pipeline state and its references live on the calling
    thread; the commands go to the render thread in order, each with the OpenGL names it
    needs, and only Map waits for them. Internal to the Direct3D layer. */
class GLDeviceContext final : public ID3D11DeviceContext
{
public:
    GLDeviceContext (IUnknown& device, CorePtr core);
    ~GLDeviceContext() override;

    HRESULT QueryInterface (REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    void GetDevice (ID3D11Device** ppDevice) override;

    void UpdateSubresource (ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
                            const void* pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch) override;
    void CopyResource (ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override;
    HRESULT Map (ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                 D3D11_MAPPED_SUBRESOURCE* pMappedResource) override;
    void Unmap (ID3D11Resource* pResource, UINT Subresource) override;

    void RSSetViewports (UINT NumViewports, const D3D11_VIEWPORT* pViewports) override;
    void OMSetRenderTargets (UINT NumViews, ID3D11RenderTargetView* const* ppRenderTargetViews,
                             ID3D11DepthStencilView* pDepthStencilView) override;
    void ClearRenderTargetView (ID3D11RenderTargetView* pRenderTargetView, const FLOAT ColorRGBA[4]) override;

    void IASetInputLayout (ID3D11InputLayout* pInputLayout) override;
    void IASetPrimitiveTopology (D3D11_PRIMITIVE_TOPOLOGY Topology) override;
    void VSSetShader (ID3D11VertexShader* pVertexShader, ID3D11ClassInstance* const* ppClassInstances,
                      UINT NumClassInstances) override;
    void PSSetShader (ID3D11PixelShader* pPixelShader, ID3D11ClassInstance* const* ppClassInstances,
                      UINT NumClassInstances) override;
    void VSSetConstantBuffers (UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppConstantBuffers) override;
    void PSSetConstantBuffers (UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppConstantBuffers) override;

    void Draw (UINT VertexCount, UINT StartVertexLocation) override;
    void Flush() override;
    void ClearState() override;

    /** See readStagingTextureLater. */
    bool readLater (ID3D11Texture2D* staging, StagingTextureReader reader);

private:
    using ConstantBuffers = std::array<ComPtr<GLBuffer>, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT>;
    using RenderTargetNames = std::array<std::shared_ptr<TextureNames>, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT>;

    /** The context's own OpenGL objects and the targets attached to its framebuffer;
        render thread only. */
    struct RenderState;

    void setConstantBuffers (ConstantBuffers& slots, UINT startSlot, UINT count, ID3D11Buffer* const* buffers);
    void attachRenderTargets();

    IUnknown& device;
    CorePtr core;

    std::array<ComPtr<GLRenderTargetView>, D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT> renderTargets;
    std::array<D3D11_VIEWPORT, D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE> viewports {};
    UINT viewportCount = 0;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ComPtr<GLVertexShader> vertexShader;
    ComPtr<GLPixelShader> pixelShader;
    ConstantBuffers vertexConstantBuffers, pixelConstantBuffers;

    std::shared_ptr<RenderState> renderState;

    GLDeviceContext (const GLDeviceContext&) = delete;
    GLDeviceContext& operator= (const GLDeviceContext&) = delete;
};

} // namespace auralumen::d3d11gl
