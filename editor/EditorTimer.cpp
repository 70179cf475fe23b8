#include "editor/AuralumenAudioProcessorEditor.h"

#include "editor/EditorPalette.h"
#include "editor/FrameStateBuilder.h"

#include <cmath>

using namespace auralumen;

namespace
{
    /** Whole percent of a 0..1 value, without the sign. */
    juce::String pct (float value)
    {
        return juce::String (juce::roundToInt (value * 100.0f));
    }
}

void AuralumenAudioProcessorEditor::timerCallback()
{
    refreshFrameState();

    // A window that nobody sees (minimised, or hidden by the host) draws nothing and its timer
    // rests: the pictures, the timeline, the meters and the header catch up at the first tick
    // at which it is seen again. What the workers report still reaches the status line.
    if (isResting())
        recordWhileUnseen();
    else
        draw();

    restedAtLastTick = isResting();

    updateVideoSpeed();
    synchronisePlan();
    updateExporterState();
    updateStandaloneNotice();
    updateImporterState();
}

bool AuralumenAudioProcessorEditor::canBeSeen()
{
    return ! isOnScreen (*this) || DrawingTimer::canBeSeen();
}

void AuralumenAudioProcessorEditor::draw()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();

    // The rest was no slow tick: the rate shown is measured from the ticks since.
    if (restedAtLastTick)
        tickRate.restart();

    const auto ticksPerSecond = tickRate.tick (now);

    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<SharedTooltipWindow>();

    if (timeline != nullptr)
        timeline->pushSample (cachedFrameState);

    lastTimelineSampleMs = now;

    if (effectsOverlay != nullptr && effectsOverlay->isVisible())
        effectsOverlay->update (cachedFrameState);

    if (videoPreview != nullptr && videoPreview->isVisible())
        videoPreview->frameStateChanged();

    updateMeters();
    updateHeader (ticksPerSecond);
}

void AuralumenAudioProcessorEditor::recordWhileUnseen()
{
    // No tips for a window nobody sees, and no polling of the pointer for them.
    tooltipWindow.reset();

    // The timeline keeps its time scale: this tick's sample stands for the drawing ticks that
    // did not come meanwhile, so the strip shows the music of the unseen time when it shows.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto interval = (double) juce::jmax (1, getTimerInterval());
    const auto ticks = (unsigned int) juce::jmax (0.0, std::floor ((now - lastTimelineSampleMs) / interval));

    if (timeline == nullptr || ticks == 0)
        return;

    timeline->recordSamples (cachedFrameState, juce::jmin (ticks, DirectorTimeline::capacity));
    lastTimelineSampleMs = ticks > DirectorTimeline::capacity ? now : lastTimelineSampleMs + ticks * interval;
}

void AuralumenAudioProcessorEditor::refreshFrameState()
{
    const auto inputs = gatherFrameStateInputs (processorRef, frameClockSeconds());
    cachedFrameState = buildFrameState (inputs);
    shownBeatPosition = frameBeatPosition (inputs);
}

void AuralumenAudioProcessorEditor::updateVideoSpeed()
{
    if (videoPreview == nullptr || ! videoPreview->isVisible() || ! videoPreview->hasVideo())
        return;

    const auto& state = cachedFrameState;
    const auto rate = juce::jlimit (0.45, 1.35, 0.78 + 0.38 * (double) state.energy + 0.16 * (double) state.buildup
                                                    - 0.32 * (double) state.silence);

    if (std::abs (rate - lastVideoRate) > 0.035)
    {
        videoPreview->setPlaybackRate (rate);
        lastVideoRate = rate;
    }
}

void AuralumenAudioProcessorEditor::updateMeters()
{
    bandMeterLabel.setText ("LOW " + pct (cachedFrameState.bass) + "   MID " + pct (cachedFrameState.mid)
                                + "   AIR " + pct (cachedFrameState.treble),
                            juce::dontSendNotification);

    const auto analysis = processorRef.getAnalysisSnapshot();
    analysisLabel.setText (getSectionName (analysis.section) + "   ENERGY " + pct (analysis.energy) + "   KICK " + pct (analysis.kickHit)
                               + "   SNARE " + pct (analysis.snareHit) + "   HATS " + pct (analysis.hatHit)
                               + "   VOCAL " + pct (analysis.vocal),
                           juce::dontSendNotification);
}

void AuralumenAudioProcessorEditor::updateHeader (float ticksPerSecond)
{
    const auto transport = processorRef.getTransportSnapshot();
    bpmLabel.setText (juce::String (transport.bpm, 1) + " BPM", juce::dontSendNotification);

    transportLabel.setText (! transport.hasTransport ? "INTERNAL" : (transport.isPlaying ? "HOST SYNC" : "HOST STOP"),
                            juce::dontSendNotification);
    transportLabel.setColour (juce::Label::textColourId, (transport.hasTransport ? palette::cyanAccent : palette::secondaryText));

    fpsLabel.setText (juce::String (juce::roundToInt (ticksPerSecond)) + " FPS", juce::dontSendNotification);

    gpuLabel.setText (mainPreview->getRendererStatusText(), juce::dontSendNotification);

    if (spoutToggle.getToggleState())
        outputLabel.setText (mainPreview->getRenderer().getSpoutStatus(), juce::dontSendNotification);
    else
        outputLabel.setText (outputWindow != nullptr && outputWindow->isVisible() ? "OUTPUT ON" : "PREVIEW", juce::dontSendNotification);
}

void AuralumenAudioProcessorEditor::synchronisePlan()
{
    const auto revision = processorRef.getPlanRevision();
    const auto planChanged = revision != lastPlanRevision;

    // The toggle shows the lock of the scene on screen, also once the picture has moved on to
    // another scene; clicking it then acts on that scene.
    if (planChanged || cachedFrameState.sceneId != lockToggleSceneId)
    {
        lockToggleSceneId = cachedFrameState.sceneId;
        lockSceneToggle.setToggleState (processorRef.isSceneLockedAt (shownBeatPosition), juce::dontSendNotification);
    }

    if (! planChanged)
        return;

    lastPlanRevision = revision;

    const auto plan = processorRef.getPlanSnapshot();

    for (auto [prompt, editor] : { std::pair (plan.mainPrompt, &mainPromptEditor), std::pair (plan.negativePrompt, &negativePromptEditor) })
        if (prompt.isNotEmpty() && ! editor->hasKeyboardFocus (true))
            editor->setText (prompt, false);
}

void AuralumenAudioProcessorEditor::updateExporterState()
{
    const auto status = socialExporter.getStatus();
    const auto running = socialExporter.isRunning();
    const auto canExport = audioSourceFile.existsAsFile() && ! running;

    for (auto* button : { &exportYouTubeButton, &exportSelectedButton, &exportAllButton, &recordButton })
        button->setEnabled (canExport);

    if (status.state == 2)
        setStatus (status.message + "  " + pct (status.progress) + "%", false);
    else if (status.state != lastExportState)
    {
        if (status.state == 3)
            setStatus (status.message, false);
        else if (status.state == 5)
            setStatus (status.message, true);
        else if (status.state == 4)
            setStatus ("Export cancelled.", false);
    }

    lastExportState = status.state;
}

void AuralumenAudioProcessorEditor::updateStandaloneNotice()
{
    // A decode that fails after the file was accepted reports here, once.
    const auto loadError = processorRef.takeStandaloneAudioError();

    if (loadError.isNotEmpty())
        setStatus (loadError, true);

    if (! standaloneNoticeShown && audioSourceFile.existsAsFile() && processorRef.hasStandaloneAudio())
    {
        standaloneNoticeShown = true;
        setStatus ("Standalone master audio is playing and driving the visual timeline.", false);
    }
}

void AuralumenAudioProcessorEditor::updateImporterState()
{
    const auto status = youTubeImporter.getStatus();
    downloadButton.setEnabled (! youTubeImporter.isRunning());

    if (status.state == 1)
        setStatus (status.message, false);
    else if (status.state != lastImportState)
    {
        if (status.state == 2)
        {
            setStatus (status.message, false);
            loadVideoSource (juce::File (status.filePath));
        }
        else if (status.state == 4)
            setStatus (status.message, true);
        else if (status.state == 3)
            setStatus (status.message, false);
    }

    lastImportState = status.state;
}
