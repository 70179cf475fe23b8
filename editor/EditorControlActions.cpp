/*
 * Editor actions behind several controls: applying an effects preset, applying the director
 * prompt, formatting percentages, and setting the editor's and previews' timer rates from the
 * quality box.
 */
#include "editor/AuralumenAudioProcessorEditor.h"

#include "editor/EditorPalette.h"

using namespace auralumen;


namespace
{
    // Wrapping the single host notification in a begin/end pair makes the host treat it as one
    // complete gesture.
    void setWithinGesture (juce::RangedAudioParameter& parameter, float normalisedValue)
    {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (normalisedValue);
        parameter.endChangeGesture();
    }
}

void AuralumenAudioProcessorEditor::applyFxPreset (float amount, const juce::String& presetName)
{
    auto& parameters = processorRef.getParameters();
    auto* effects = parameters.getParameter ("effects");

    if (effects == nullptr)
        return;

    // When there is no effects parameter, nothing happens and no status is shown. The status line
    // rounds amount to a whole percent, so 0.755 shows 76%.
    setWithinGesture (*effects, juce::jlimit (0.0f, 1.0f, amount));

    if (presetName == "MACHINE 3D")
    {
        const auto index = AuralumenAudioProcessor::getStyleNames().indexOf ("MACHINE DREAM 3D");
        auto* style = parameters.getParameter ("style");

        // The style is set only when both the parameter and the style name exist, and only then is
        // a new plan requested.
        if (style != nullptr && index >= 0)
        {
            setWithinGesture (*style, style->convertTo0to1 (static_cast<float> (index)));
            processorRef.newPlan();
        }
    }

    setStatus (presetName + juce::String::fromUTF8 (" FX preset applied \xe2\x80\x94 ")
                   + juce::String (juce::roundToInt (amount * 100.0f)) + "%.",
               false);
}

void AuralumenAudioProcessorEditor::applyCreativeDirection()
{
    // A prompt made only of spaces counts as empty.
    if (mainPromptEditor.getText().trim().isEmpty())
    {
        promptHintLabel.setColour (juce::Label::textColourId, palette::errorText);
        promptHintLabel.setText ("Enter a main prompt or choose Generate From Music first.", juce::dontSendNotification);
        return;
    }

    processorRef.applyDirectorPrompt (mainPromptEditor.getText(), negativePromptEditor.getText());

    // The hint colour is reset here because an earlier empty prompt left it in the error colour.
    promptHintLabel.setColour (juce::Label::textColourId, palette::secondaryText);
    promptHintLabel.setText (juce::String::fromUTF8 ("Creative direction applied \xe2\x80\x94 scenes regenerated with a repeatable prompt seed."),
                             juce::dontSendNotification);
    setStatus ("Prompt-based visual direction generated.", false);
}

juce::String AuralumenAudioProcessorEditor::percentText (double value)
{
    return auralumen::percentValueToText (static_cast<float> (value), 0);
}

void AuralumenAudioProcessorEditor::setTimerIntervals()
{
    static constexpr int ratesById[] = { 20, 30, 60 };
    // Quality ids 1, 2 and 3 map to 20, 30 and 60 fps. Other ids are clamped, so no selection (id
    // 0) gives 20.
    const auto fps = ratesById[juce::jlimit (0, 2, qualityBox.getSelectedId() - 1)];

    startTimer (1000 / fps);

    // fps is always 20, 30 or 60, so the clamp leaves it unchanged. Previews get 50, 33 or 16 ms,
    // the same interval as the editor.
    const auto previewInterval = 1000 / juce::jlimit (15, 60, fps);
    mainPreview->startTimer (previewInterval);

    for (auto& preview : socialPreviews)
        preview->startTimer (previewInterval);
}
