#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace auralumen
{

/**
    Binds a combo box to a choice parameter as the framework's combo box attachment does (the
    box shows the parameter's value; a choice in the box sets the parameter as one gesture),
    and tells the two directions apart: while the box follows the parameter (host automation,
    the host's own controls, a restored state on any thread, a value the program set itself)
    isFollowingParameter is true, also inside the box's change callback, which the box runs
    for both. Message thread, like the box.
*/
class ChoiceBoxAttachment : private juce::ComboBox::Listener
{
public:
    ChoiceBoxAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& box);
    ~ChoiceBoxAttachment() override;

    /** True while the box is being set to the parameter's value. */
    bool isFollowingParameter() const noexcept   { return following; }

private:
    void setValue (float newValue);
    void comboBoxChanged (juce::ComboBox*) override;

    juce::ComboBox& comboBox;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool following = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceBoxAttachment)
};

} // namespace auralumen
