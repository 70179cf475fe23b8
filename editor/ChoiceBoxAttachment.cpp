/*
 * Keeps a combo box and a choice parameter in step in both directions. A flag set during
 * parameter-driven updates keeps those changes from being written back.
 */
#include "editor/ChoiceBoxAttachment.h"

namespace auralumen
{

ChoiceBoxAttachment::ChoiceBoxAttachment (juce::RangedAudioParameter& p, juce::ComboBox& box)
    : comboBox (box),
      parameter (p),
      attachment (p, [this] (float value) { setValue (value); }, nullptr)
{
    attachment.sendInitialUpdate();
    comboBox.addListener (this);
}

ChoiceBoxAttachment::~ChoiceBoxAttachment()
{
    comboBox.removeListener (this);
}

void ChoiceBoxAttachment::setValue (float newValue)
{
    const auto normalised = parameter.convertTo0to1 (newValue);
    // Example: with 4 items, a normalised value of 0.34 gives 0.34 * 3 = 1.02, which rounds to
    // index 1.
    const auto index = juce::roundToInt (normalised * (float) (comboBox.getNumItems() - 1));

    if (index == comboBox.getSelectedItemIndex())
        return;

    // The flag stays set through the synchronous notification, so comboBoxChanged returns early
    // instead of writing the value back.
    const juce::ScopedValueSetter<bool> followingNow (following, true);
    comboBox.setSelectedItemIndex (index, juce::sendNotificationSync);
}

void ChoiceBoxAttachment::comboBoxChanged (juce::ComboBox*)
{
    if (following)
        return;

    const auto items = comboBox.getNumItems();
    const auto normalised = items > 1 ? (float) comboBox.getSelectedItemIndex() / (float) (items - 1) : 0.0f;
    attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (normalised));
}

} // namespace auralumen
