// libFuzzer harness for the plug-in state reader. Besides surviving every input, the reader must
// keep its promises: a tree it returns has the state's type and no "base64:" property anywhere,
// survives writing in the binary form and reading again unchanged, and its plan child, when
// accepted, is a valid session within the longest plan; the seed text reads back what it wrote.

#include "engine/PluginState.h"
#include "engine/SessionFile.h"
#include "engine/VisualSession.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace auralumen;

namespace
{
    const juce::Identifier stateType ("AURALUMEN_STATE");

    void require (bool condition, const char* what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "StateReaderFuzzer: %s\n", what);
            std::abort();
        }
    }

    bool hasBase64Property (const juce::ValueTree& root)
    {
        std::vector<juce::ValueTree> pending { root };

        while (! pending.empty())
        {
            const auto tree = pending.back();
            pending.pop_back();

            for (int i = 0; i < tree.getNumProperties(); ++i)
                if (tree.getPropertyName (i).toString().startsWith ("base64:"))
                    return true;

            for (const auto& child : tree)
                pending.push_back (child);
        }

        return false;
    }

    // The framework's binary XML form, as the processor writes it.
    juce::MemoryBlock toBinary (const juce::ValueTree& tree)
    {
        const auto xml = tree.createXml();
        require (xml != nullptr, "tree did not serialise");
        const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine());

        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    void checkAcceptedTree (const juce::ValueTree& tree)
    {
        require (tree.hasType (stateType), "returned a tree of another type");
        require (! hasBase64Property (tree), "a base64: attribute reached the tree");

        const auto binary = toBinary (tree);
        const auto again = readStateTree (binary.getData(), (int) binary.getSize(), stateType);
        require (again.isValid() && again.isEquivalentTo (tree), "binary round trip changed the tree");

        if (const auto session = sessionFromValueTree (tree.getChildWithName ("VisualSession")))
        {
            require (isPlanValid (*session), "accepted session is not valid");
            require (session->durationBeats <= maxPlanBeats, "session longer than the bound");
        }

        constexpr std::uint64_t fallback = 0x5a5a5a5a5a5a5a5aull;
        const auto seed = parseSeed (tree.getProperty ("nextSeed"), fallback);
        require (parseSeed (formatSeed (seed), ~seed) == seed, "seed text does not read back");
    }
}

#ifdef AURALUMEN_UBSAN_SUPPRESSIONS
extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:suppressions=" AURALUMEN_UBSAN_SUPPRESSIONS;
}
#endif

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // Hosts hand the state over with a signed 32-bit size.
    if (size > 0x7fffffff)
        return 0;

    const auto tree = readStateTree (data, (int) size, stateType);

    if (tree.isValid())
        checkAcceptedTree (tree);

    // A reader that accepts anything of another type would restore a foreign plug-in's state.
    require (! readStateTree (data, (int) size, "OTHER_STATE").hasType (stateType), "type not checked");
    return 0;
}
