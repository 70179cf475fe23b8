#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace auralumen
{

/** The text of a failed platform call: step + " failed (0x" + code + ").", the code sign-extended
    to 64 bits in lower-case hexadecimal, so a failure prints as sixteen digits. */
juce::String formatHResultError (const juce::String& step, std::int32_t code);

} // namespace auralumen
