/*
 * Turns a failed platform call's code into error-label text.
 */
#include "render/HResultError.h"

namespace auralumen
{

juce::String formatHResultError (const juce::String& step, std::int32_t code)
{
    // Sign-extending first turns 0x80000000 into ffffffff80000000.
    const auto extended = (std::uint64_t) (std::int64_t) code;
    return step + " failed (0x" + juce::String::toHexString ((juce::int64) extended) + ").";
}

} // namespace auralumen
