/*
 * Builds, replaces and edits the processor's visual plan. Each new plan takes its seed from
 * nextSeed with fetch_add, so the counter moves on by goldenGamma and the next plan differs.
 * replacePlan swaps the plan under planLock and bumps planRevision; installPlan also tells the
 * host, for changes the user made. getPlanSnapshot copies the plan under the same lock and
 * overlays the live controls and style. Scene locks are looked up at a beat folded into the plan's
 * length.
 */
#include "engine/AuralumenAudioProcessor.h"

#include "engine/CreativeDirection.h"
#include "engine/Director.h"
#include "engine/SessionFile.h"

using namespace auralumen;

namespace
{
    // Every plan built here, whether generated, prompted or initial, spans 128 beats.
    constexpr double generatedPlanBeats = 128.0;
}

void AuralumenAudioProcessor::buildInitialPlan()
{
    // Nothing else can see the processor yet: no lock, no revision, and the seed is not consumed,
    // so the first newPlan reproduces this plan while the controls and style are unchanged.
    plan = buildDirectorPlan (nextSeed.load(), generatedPlanBeats, getVisualControls(), getCurrentStyleName());
}

void AuralumenAudioProcessor::installPlan (VisualSession session)
{
    // A restore from the host calls replacePlan alone, because what the host itself restored must
    // not be reported back to it as a change.
    replacePlan (std::move (session));
    tellHostStateChanged();
}

void AuralumenAudioProcessor::replacePlan (VisualSession session)
{
    const juce::ScopedLock sl (planLock);
    plan = std::move (session);
    // Bumped on every replacement and every lock toggle, so a change to the plan shows up as a new
    // revision.
    planRevision.fetch_add (1);
}

VisualSession AuralumenAudioProcessor::generatePlan()
{
    // fetch_add returns the old counter: with nextSeed at S, this plan uses S and leaves S +
    // goldenGamma for the next call.
    const auto seed = nextSeed.fetch_add (director::goldenGamma);
    return buildDirectorPlan (seed, generatedPlanBeats, getVisualControls(), getCurrentStyleName());
}

void AuralumenAudioProcessor::tellHostStateChanged()
{
    // The plan and the seed counter are stored with the host's project but are no parameter:
    // without this a host that saves only what it knows has changed would lose them.
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

VisualSession AuralumenAudioProcessor::getPlanSnapshot() const
{
    VisualSession snapshot;

    {
        const juce::ScopedLock sl (planLock);
        snapshot = plan;
    }

    // The plan's stored controls and style are replaced with the parameters as they are now.
    snapshot.controls = getVisualControls();
    snapshot.style = getCurrentStyleName();
    return snapshot;
}

void AuralumenAudioProcessor::newPlan()
{
    installPlan (generatePlan());
}

void AuralumenAudioProcessor::regeneratePlan()
{
    const auto snapshot = getPlanSnapshot();
    // Like newPlan, this consumes one seed; the snapshot passes in the current scenes with their
    // lock flags.
    const auto seed = nextSeed.fetch_add (director::goldenGamma);

    auto regenerated = regeneratePlanKeepingLocks (snapshot, seed);
    // Overwritten so that the installed plan matches the parameters at the moment it is installed.
    regenerated.controls = getVisualControls();
    regenerated.style = getCurrentStyleName();
    installPlan (std::move (regenerated));
}

void AuralumenAudioProcessor::applyDirectorPrompt (const juce::String& mainPrompt, const juce::String& negativePrompt)
{
    // Trimmed before cutting, so spaces around the text never use up the character limit.
    const auto main = mainPrompt.trim().substring (0, maxMainPromptChars);
    const auto negative = negativePrompt.trim().substring (0, maxNegativePromptChars);

    // An empty main prompt changes nothing: the return comes before the style change and before
    // fetch_add, so no seed is used.
    if (main.isEmpty())
        return;

    const auto chosen = chooseStyleForPrompt (main);

    // AUTO leaves the style parameter as it is; a name missing from the list (index -1) is skipped
    // as well.
    if (chosen != "AUTO")
    {
        if (auto* style = parameters.getParameter ("style"))
        {
            const auto index = getStyleNames().indexOf (chosen);

            if (index >= 0)
            {
                // The gesture wraps the change so the host records one user edit, and the style is
                // set before the plan below reads getCurrentStyleName.
                style->beginChangeGesture();
                style->setValueNotifyingHost (style->convertTo0to1 ((float) index));
                style->endChangeGesture();
            }
        }
    }

    const auto hash = hashDirectorPrompts (main, negative);
    const auto seed = nextSeed.fetch_add (director::goldenGamma);

    // The prompt hash is XORed with a fresh seed, so the same prompts give a new plan on each
    // apply while the hash still shapes it.
    auto session = buildDirectorPlan (hash ^ seed, generatedPlanBeats, getVisualControls(), getCurrentStyleName());
    session.mainPrompt = main;
    session.negativePrompt = negative;
    installPlan (std::move (session));
}

juce::String AuralumenAudioProcessor::describeAnalysisForPrompt() const
{
    return describeAnalysis (getAnalysisSnapshot());
}

bool AuralumenAudioProcessor::isSceneLockedAtPlayhead() const
{
    return isSceneLockedAt (ppqPosition.load (std::memory_order_relaxed));
}

void AuralumenAudioProcessor::setSceneLockAtPlayhead (bool locked)
{
    setSceneLockAt (ppqPosition.load (std::memory_order_relaxed), locked);
}

bool AuralumenAudioProcessor::isSceneLockedAt (double beat) const
{
    const juce::ScopedLock sl (planLock);
    // Folded like the frame the editor shows, so the lock follows the scene on screen
    // after the playhead has passed the end of the plan.
    const auto* scene = findSceneAt (plan, wrapBeatIntoPlan (beat, plan.durationBeats));
    // No scene at that beat counts as unlocked.
    return scene != nullptr && scene->locked;
}

void AuralumenAudioProcessor::setSceneLockAt (double beat, bool locked)
{
    bool changed = false;

    {
        const juce::ScopedLock sl (planLock);

        if (auto* scene = findSceneAt (plan, wrapBeatIntoPlan (beat, plan.durationBeats)))
        {
            // changed is taken before the assignment. The revision moves even when the flag
            // already had that value, but the host is told only of a real change, and only after
            // planLock is released.
            changed = scene->locked != locked;
            scene->locked = locked;
            planRevision.fetch_add (1);
        }
    }

    if (changed)
        tellHostStateChanged();
}

juce::String AuralumenAudioProcessor::getPlanStyle() const
{
    const juce::ScopedLock sl (planLock);
    return plan.style;
}

juce::Result AuralumenAudioProcessor::loadSessionFile (const juce::File& file)
{
    juce::String error;
    auto session = readSessionFile (file, error);

    if (! session.has_value())
        return juce::Result::fail (error);

    // The counter resumes one step past the loaded plan's seed, so the next newPlan does not
    // rebuild from the loaded seed.
    nextSeed.store (session->seed + director::goldenGamma);
    installPlan (std::move (*session));
    return juce::Result::ok();
}

juce::Result AuralumenAudioProcessor::saveSessionFile (const juce::File& file) const
{
    // Saves the snapshot, so the file holds the live controls and style instead of those stored in
    // the plan.
    return writeSessionFile (getPlanSnapshot(), file);
}
