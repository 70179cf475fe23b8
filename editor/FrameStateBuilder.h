#pragma once

#include "engine/AuralumenAudioProcessor.h"
#include "render/VisualFrameState.h"

#include <optional>

namespace auralumen
{

/** Builds the state that every live renderer draws from the processor's latest analysis,
    its transport, a snapshot of the plan and the style and auto-director parameters.
    Keeps nothing between calls; message thread only. Reads the high-resolution clock. */
VisualFrameState makeFrameState (const AuralumenAudioProcessor& processor);

/** Everything one build reads, gathered once. A missing parameter leaves its field at the default. */
struct FrameStateInputs
{
    AnalysisSnapshot analysis;
    TransportSnapshot transport;
    VisualSession plan;
    std::optional<float> styleRawValue;
    std::optional<float> autoDirectorRawValue;
    float nowSeconds = 0.0f;
};

/** Gathers the inputs from the processor, with the clock given in seconds. */
FrameStateInputs gatherFrameStateInputs (const AuralumenAudioProcessor& processor, float nowSeconds);

/** The frame state for a set of inputs. */
VisualFrameState buildFrameState (const FrameStateInputs& inputs);

/** The clock that frames are built at, in seconds: the high-resolution millisecond counter. */
float frameClockSeconds();

/** The beat position that the frame for these inputs shows, not yet folded into the plan:
    the transport's position, or without a transport the clock's at the current tempo. */
double frameBeatPosition (const FrameStateInputs& inputs);

} // namespace auralumen
