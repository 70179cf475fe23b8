#include "engine/AuralumenAudioProcessor.h"

#include "engine/PluginState.h"
#include "engine/SessionFile.h"

#include <cmath>

using namespace auralumen;

namespace
{
    const juce::Identifier nextSeedProperty ("nextSeed");
    const juce::Identifier sessionType ("VisualSession");
    const juce::Identifier parameterType ("PARAM");
    const juce::Identifier valueProperty ("value");

    // The parameter tree takes a stored "nan" as it is, and every range passes it on unclamped
    // to the controls and the style index. Without its value the parameter takes its default.
    void dropValuesThatAreNotNumbers (juce::ValueTree& state)
    {
        for (auto child : state)
            if (child.hasType (parameterType) && child.hasProperty (valueProperty)
                && std::isnan ((double) child.getProperty (valueProperty)))
                child.removeProperty (valueProperty, nullptr);
    }
}

void AuralumenAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();

    // A restored state keeps its plan as a child of the parameter tree; the saved one is the current plan.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (sessionType))
            tree.removeChild (i, nullptr);

    tree.appendChild (sessionToValueTree (getPlanSnapshot()), nullptr);
    tree.setProperty (nextSeedProperty, formatSeed (nextSeed.load()), nullptr);

    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void AuralumenAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto tree = readStateTree (data, sizeInBytes, parameters.state.getType());

    if (! tree.isValid())
        return;

    dropValuesThatAreNotNumbers (tree);

    // Parameters first, so that a plan generated below already follows the restored controls and style.
    // An open window's style box follows them and leaves the plan to this restore.
    parameters.replaceState (tree);

    // The host restores what it has stored: it is not told of a change.
    if (auto session = sessionFromValueTree (tree.getChildWithName (sessionType)))
        replacePlan (std::move (*session));
    else
        replacePlan (generatePlan());

    // The stored counter wins over the value that a generated plan consumed.
    nextSeed.store (parseSeed (tree.getProperty (nextSeedProperty), nextSeed.load()));
}
