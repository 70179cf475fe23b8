#pragma once

#include "platform/d3d11/D3DCommon.h"

// The run-time HLSL compiler. HLSL goes through glslang's HLSL front end to SPIR-V and
// through SPIRV-Cross to GLSL 4.50, which the Direct3D device builds into OpenGL programs.
// A translation is kept for the rest of the process and handed out again for the same
// source, name, definitions, entry point, target and flags.
namespace auralumen
{

constexpr UINT D3DCOMPILE_DEBUG                   = 1u << 0;
constexpr UINT D3DCOMPILE_SKIP_VALIDATION         = 1u << 1;
constexpr UINT D3DCOMPILE_SKIP_OPTIMIZATION       = 1u << 2;
constexpr UINT D3DCOMPILE_ENABLE_STRICTNESS       = 1u << 11;
constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL0     = 1u << 14;
constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL1     = 0;
constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL2     = (1u << 14) | (1u << 15);
constexpr UINT D3DCOMPILE_OPTIMIZATION_LEVEL3     = 1u << 15;
constexpr UINT D3DCOMPILE_WARNINGS_ARE_ERRORS     = 1u << 18;

/** Compiles one entry point of HLSL source for a vs_4_0 to vs_5_0 or ps_4_0 to ps_5_0
    target. On success ppCode receives the compiled code and ppErrorMsgs the warnings, if
    any (else null). On failure the result is E_FAIL and ppErrorMsgs receives the
    compiler's messages as text ending in a zero byte. pSourceName names the source in the
    messages. An include handler is not offered (E_NOTIMPL); flags choose nothing but
    D3DCOMPILE_WARNINGS_ARE_ERRORS, as the OpenGL driver optimises on its own. */
HRESULT D3DCompile (LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR pSourceName, const D3D_SHADER_MACRO* pDefines,
                    ID3DInclude* pInclude, LPCSTR pEntrypoint, LPCSTR pTarget, UINT Flags1, UINT Flags2,
                    ID3DBlob** ppCode, ID3DBlob** ppErrorMsgs);

/** Makes an empty blob of a given size. */
HRESULT D3DCreateBlob (SIZE_T Size, ID3DBlob** ppBlob);

/** How often D3DCompile translated and how often it handed out a kept translation. */
struct D3DCompileCacheStatistics
{
    UINT64 translations = 0;
    UINT64 hits = 0;
};

D3DCompileCacheStatistics getD3DCompileCacheStatistics();

/** Forgets every kept translation, so that the next compile translates again. */
void clearD3DCompileCache();

} // namespace auralumen
