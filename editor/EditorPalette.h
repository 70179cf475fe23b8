#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor window's colours, shared by everything that paints inside it. */
namespace auralumen::palette
{

inline const juce::Colour windowBackground { 0xff07090e };
inline const juce::Colour panel            { 0xff13171f };   // panels and pop-up menus
inline const juce::Colour controlSurface   { 0xff1e242e };
inline const juce::Colour outline          { 0xff444f5e };   // outlines and grid lines
inline const juce::Colour text             { 0xffe8edf1 };
inline const juce::Colour secondaryText    { 0xff8b97a7 };   // also the normal status
inline const juce::Colour cyanAccent       { 0xff2be0d9 };
inline const juce::Colour magentaAccent    { 0xfff24aaf };
inline const juce::Colour violetAccent     { 0xff8b57ff };
inline const juce::Colour errorText        { 0xffff5b5b };

} // namespace auralumen::palette
