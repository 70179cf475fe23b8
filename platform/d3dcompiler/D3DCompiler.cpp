/*
 * Compiles HLSL for the OpenGL device. glslang's HLSL front end parses and links the source to
 * SPIR-V, SPIRV-Cross turns that into GLSL 4.50 for a separable one-stage program, and
 * ShaderBytecode::pack wraps the result as the code blob. Each result, success or failure, is kept
 * in a process-wide cache keyed by all inputs and guarded by one mutex, so a repeated call hands
 * out copies without compiling again. Compiler messages, warnings included, come back as
 * zero-terminated text blobs.
 */
#include "platform/d3dcompiler/D3DCompiler.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/d3dcompiler/ShaderBytecode.h"

// The library is built with its HLSL front end; its headers show that part only when told.
#define ENABLE_HLSL 1
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace auralumen
{

namespace
{
    // The destructor is private, so a blob is never deleted directly.
    class MemoryBlob final : public ComObject<ID3D10Blob>
    {
    public:
        explicit MemoryBlob (std::vector<std::uint8_t> content) : bytes (std::move (content)) {}

        HRESULT QueryInterface (REFIID riid, void** ppvObject) override
        {
            if (riid == IID_IUnknown || riid == IID_ID3D10Blob)
                return handOut (static_cast<ID3D10Blob*> (this), ppvObject);

            if (ppvObject != nullptr)
                *ppvObject = nullptr;

            return E_NOINTERFACE;
        }

        // An empty blob, such as D3DCreateBlob(0) makes, reports a null pointer and size 0.
        LPVOID GetBufferPointer() override   { return bytes.empty() ? nullptr : bytes.data(); }
        SIZE_T GetBufferSize() override      { return bytes.size(); }

    private:
        ~MemoryBlob() override = default;

        std::vector<std::uint8_t> bytes;
    };

    ID3DBlob* makeTextBlob (const std::string& text)
    {
        std::vector<std::uint8_t> bytes (text.begin(), text.end());
        // The terminator counts in the size, so a caller can read the text as a C string.
        bytes.push_back (0);
        return new MemoryBlob (std::move (bytes));
    }

    /** What one compile gave: kept for the process. */
    struct Translation
    {
        HRESULT result = E_FAIL;
        std::vector<std::uint8_t> code;
        std::string messages;
    };

    struct Target
    {
        ShaderBytecode::Stage stage;
        EShLanguage language;
    };

    bool parseTarget (const char* target, Target& result)
    {
        static constexpr const char* models[] = { "4_0", "4_1", "5_0" };

        // Exactly six characters with '_' at index 2: ps_5_0 passes, vs_4_0_level_9_1 fails on its
        // length.
        if (target == nullptr || std::strlen (target) != 6 || target[2] != '_')
            return false;

        bool knownModel = false;

        for (auto* model : models)
            knownModel = knownModel || std::strcmp (target + 3, model) == 0;

        if (! knownModel)
            return false;

        // Only the vertex and pixel stages are known; cs_5_0 or gs_4_0 fail here.
        if (std::strncmp (target, "vs", 2) == 0)
            result = { ShaderBytecode::Stage::vertex, EShLangVertex };
        else if (std::strncmp (target, "ps", 2) == 0)
            result = { ShaderBytecode::Stage::pixel, EShLangFragment };
        else
            return false;

        return true;
    }

    // The compiler's text without the spaces it leaves at line ends and the blank lines
    // at its end.
    std::string trimEnd (const std::string& text)
    {
        // For example "a  \r\nb\n\n" gives "a\nb": the spaces and \r go from the first line, and
        // the empty lines at the end are removed below.
        std::string result;
        std::string::size_type start = 0;

        while (start < text.size())
        {
            auto end = text.find ('\n', start);

            if (end == std::string::npos)
                end = text.size();

            auto line = text.substr (start, end - start);

            while (! line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
                line.pop_back();

            result += line;
            result += '\n';
            start = end + 1;
        }

        while (! result.empty() && result.back() == '\n')
            result.pop_back();

        return result;
    }

    void appendLine (std::string& messages, const std::string& text)
    {
        const auto trimmed = trimEnd (text);

        // Whitespace-only text adds nothing, so no stray separator appears.
        if (trimmed.empty())
            return;

        if (! messages.empty())
            messages += '\n';

        messages += trimmed;
    }

    Translation fail (std::string messages)
    {
        Translation result;
        result.result = E_FAIL;
        result.messages = trimEnd (messages);
        return result;
    }

    /** SPIR-V to GLSL 4.50 for a separable OpenGL program of one stage. */
    bool crossCompile (const std::vector<unsigned int>& spirv, ShaderBytecode::Stage stage,
                       std::string& glsl, std::string& error)
    {
        spvc_context context = nullptr;

        if (spvc_context_create (&context) != SPVC_SUCCESS)
        {
            error = "SPIRV-Cross could not start.";
            return false;
        }

        // Destroying the context frees the parsed IR, compiler, options and resources made in it,
        // on every return path.
        struct ContextOwner
        {
            spvc_context context;
            ~ContextOwner()   { spvc_context_destroy (context); }
        } owner { context };

        spvc_parsed_ir ir = nullptr;
        spvc_compiler compiler = nullptr;
        spvc_compiler_options options = nullptr;
        spvc_resources resources = nullptr;
        const spvc_reflected_resource* uniformBuffers = nullptr;
        size_t uniformBufferCount = 0;
        const char* source = nullptr;

        // The chain stops at the first call that fails; it asks for desktop GLSL 450 without
        // Vulkan semantics, and for separate shader objects so that each stage links as its own
        // program.
        const bool ok =
            spvc_context_parse_spirv (context, spirv.data(), spirv.size(), &ir) == SPVC_SUCCESS
            && spvc_context_create_compiler (context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                             &compiler) == SPVC_SUCCESS
            && spvc_compiler_create_compiler_options (compiler, &options) == SPVC_SUCCESS
            && spvc_compiler_options_set_uint (options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450) == SPVC_SUCCESS
            && spvc_compiler_options_set_bool (options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE) == SPVC_SUCCESS
            && spvc_compiler_options_set_bool (options, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE) == SPVC_SUCCESS
            && spvc_compiler_options_set_bool (options, SPVC_COMPILER_OPTION_GLSL_SEPARATE_SHADER_OBJECTS, SPVC_TRUE) == SPVC_SUCCESS
            && spvc_compiler_install_compiler_options (compiler, options) == SPVC_SUCCESS
            && spvc_compiler_create_shader_resources (compiler, &resources) == SPVC_SUCCESS
            && spvc_resources_get_resource_list_for_type (resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER,
                                                          &uniformBuffers, &uniformBufferCount) == SPVC_SUCCESS;

        if (ok)
        {
            // Constant buffers keep their register number as binding, moved to the pixel
            // stage's range for pixel shaders.
            const auto base = stage == ShaderBytecode::Stage::pixel ? ShaderBytecode::pixelConstantBufferBase : 0u;

            for (size_t i = 0; i < uniformBufferCount; ++i)
            {
                const auto id = uniformBuffers[i].id;
                const auto binding = spvc_compiler_get_decoration (compiler, id, SpvDecorationBinding);
                spvc_compiler_set_decoration (compiler, id, SpvDecorationBinding, base + binding);
                spvc_compiler_unset_decoration (compiler, id, SpvDecorationDescriptorSet);
            }
        }

        // When the chain failed, compile is skipped by the short-circuit, and the context's last
        // error becomes the message.
        if (! ok || spvc_compiler_compile (compiler, &source) != SPVC_SUCCESS || source == nullptr)
        {
            error = spvc_context_get_last_error_string (context);
            return false;
        }

        glsl = source;
        return true;
    }

    Translation translate (const std::string& source, const std::string& sourceName, const std::string& preamble,
                           const std::string& entryPoint, const Target& target, UINT flags)
    {
        static std::once_flag initialised;
        // glslang's process-wide setup runs exactly once, however many threads compile.
        std::call_once (initialised, [] { glslang::InitializeProcess(); });

        const auto messageRules = static_cast<EShMessages> (EShMsgSpvRules | EShMsgVulkanRules
                                                            | EShMsgReadHlsl | EShMsgHlslOffsets);

        glslang::TShader shader (target.language);
        const char* strings[] = { source.data() };
        const int lengths[] = { static_cast<int> (source.size()) };
        const char* names[] = { sourceName.c_str() };
        shader.setStringsWithLengthsAndNames (strings, lengths, names, 1);
        shader.setPreamble (preamble.c_str());
        shader.setEntryPoint (entryPoint.c_str());
        shader.setSourceEntryPoint (entryPoint.c_str());
        // HLSL in, Vulkan 1.0 rules and SPIR-V 1.0 out; automatic mapping gives every resource a
        // binding and a location, which crossCompile then reads and rewrites.
        shader.setEnvInput (glslang::EShSourceHlsl, target.language, glslang::EShClientVulkan, 100);
        shader.setEnvClient (glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader.setEnvTarget (glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        shader.setHlslIoMapping (true);
        shader.setAutoMapBindings (true);
        shader.setAutoMapLocations (true);

        // On a parse failure the log is the whole message; 100 is the default version, without
        // forward compatibility.
        if (! shader.parse (GetDefaultResources(), 100, false, messageRules))
            return fail (shader.getInfoLog());

        std::string messages;
        appendLine (messages, shader.getInfoLog());

        glslang::TProgram program;
        program.addShader (&shader);

        // mapIO applies the automatic bindings and locations; its failure is reported together
        // with the parse messages gathered so far.
        if (! program.link (messageRules) || ! program.mapIO())
            return fail (messages + "\n" + program.getInfoLog());

        appendLine (messages, program.getInfoLog());

        std::vector<unsigned int> spirv;
        spv::SpvBuildLogger logger;
        glslang::SpvOptions options;
        options.disableOptimizer = false;   // legalises what the HLSL front end leaves
        options.validate = false;
        glslang::GlslangToSpv (*program.getIntermediate (target.language), spirv, &logger, &options);
        appendLine (messages, logger.getAllMessages());

        if (spirv.empty())
            return fail (messages);

        // Any message text counts as a warning here, so a shader that compiled with notes fails
        // under this flag.
        if ((flags & D3DCOMPILE_WARNINGS_ARE_ERRORS) != 0 && ! messages.empty())
            return fail (messages);

        std::string glsl, crossError;

        // The SPIRV-Cross error gets a "name: error:" prefix, like the compiler's own lines.
        if (! crossCompile (spirv, target.stage, glsl, crossError))
            return fail (messages + "\n" + sourceName + ": error: " + crossError);

        Translation result;
        result.result = S_OK;
        result.code = ShaderBytecode::pack (target.stage, glsl);
        result.messages = messages;
        return result;
    }

    struct Cache
    {
        std::mutex lock;
        std::unordered_map<std::string, Translation> translations;
        D3DCompileCacheStatistics statistics;
    };

    Cache& getCache()
    {
        static Cache cache;
        return cache;
    }

    void appendKeyPart (std::string& key, const std::string& part)
    {
        // Each part is prefixed by its length so that parts cannot run together: "ab" then "c"
        // give 2:ab1:c, while "a" then "bc" give 1:a2:bc.
        key += std::to_string (part.size());
        key += ':';
        key += part;
    }
}

HRESULT D3DCompile (LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR pSourceName, const D3D_SHADER_MACRO* pDefines,
                    ID3DInclude* pInclude, LPCSTR pEntrypoint, LPCSTR pTarget, UINT Flags1, UINT Flags2,
                    ID3DBlob** ppCode, ID3DBlob** ppErrorMsgs)
{
    // Outputs are nulled first, so each failure below leaves them null unless a message blob is
    // made.
    if (ppCode != nullptr)
        *ppCode = nullptr;

    if (ppErrorMsgs != nullptr)
        *ppErrorMsgs = nullptr;

    // The size limit keeps the length within the int that translate passes to glslang.
    if (pSrcData == nullptr || ppCode == nullptr || pEntrypoint == nullptr || pTarget == nullptr
        || SrcDataSize > static_cast<SIZE_T> (0x7fffffff))
        return E_INVALIDARG;

    // Includes are not supported: any include handler is refused before compiling.
    if (pInclude != nullptr)
        return E_NOTIMPL;

    const std::string sourceName = pSourceName != nullptr ? pSourceName : "source";
    Target target {};

    if (! parseTarget (pTarget, target))
    {
        // An unknown target fails with a message, and this result is not cached.
        if (ppErrorMsgs != nullptr)
            *ppErrorMsgs = makeTextBlob (sourceName + ": error: unsupported compile target '" + pTarget + "'");

        return E_FAIL;
    }

    std::string preamble;

    // The defines become #define lines in the preamble, up to the first entry with a null Name; a
    // null Definition defines the name as 1.
    for (auto* define = pDefines; define != nullptr && define->Name != nullptr; ++define)
        preamble += std::string ("#define ") + define->Name + " "
                    + (define->Definition != nullptr ? define->Definition : "1") + "\n";

    // A source may end in zero bytes; the compiler reads up to the first.
    std::string source (static_cast<const char*> (pSrcData), SrcDataSize);
    source.resize (std::strlen (source.c_str()));

    std::string key;
    appendKeyPart (key, source);
    appendKeyPart (key, sourceName);
    appendKeyPart (key, preamble);
    appendKeyPart (key, pEntrypoint);
    appendKeyPart (key, pTarget);
    // Both flag words are part of the key, though only Flags1's warnings-as-errors bit changes the
    // translation.
    key += std::to_string (Flags1) + ":" + std::to_string (Flags2);

    auto& cache = getCache();
    // The lock is held across translate, so compiles run one at a time and each key is translated
    // once.
    std::lock_guard<std::mutex> guard (cache.lock);

    auto found = cache.translations.find (key);

    if (found != cache.translations.end())
    {
        ++cache.statistics.hits;
    }
    else
    {
        ++cache.statistics.translations;
        // Failures are cached too, so a broken source gives the same messages again without
        // another compile.
        found = cache.translations.emplace (key, translate (source, sourceName, preamble, pEntrypoint,
                                                            target, Flags1)).first;
    }

    const auto& translation = found->second;

    // Messages are handed out on success as well, where they are warnings.
    if (ppErrorMsgs != nullptr && ! translation.messages.empty())
        *ppErrorMsgs = makeTextBlob (translation.messages);

    // The blob gets its own copy of the cached code, which stays in the cache.
    if (SUCCEEDED (translation.result))
        *ppCode = new MemoryBlob (translation.code);

    return translation.result;
}

// Makes a blob of Size zero bytes; Size 0 gives an empty blob whose pointer is null.
HRESULT D3DCreateBlob (SIZE_T Size, ID3DBlob** ppBlob)
{
    if (ppBlob == nullptr)
        return E_INVALIDARG;

    *ppBlob = new MemoryBlob (std::vector<std::uint8_t> (Size, 0));
    return S_OK;
}

D3DCompileCacheStatistics getD3DCompileCacheStatistics()
{
    auto& cache = getCache();
    std::lock_guard<std::mutex> guard (cache.lock);
    return cache.statistics;
}

void clearD3DCompileCache()
{
    auto& cache = getCache();
    std::lock_guard<std::mutex> guard (cache.lock);
    // Only the translations are dropped; the hit and translation counts carry on.
    cache.translations.clear();
}

} // namespace auralumen
