/*
 * Checks that a default-constructed VisualFrameState is a trivially copyable value that starts
 * silent, at a 16:9 aspect, in scene 1 with the auto director on, holds controls equal to a
 * default VisualControls, and has every analysis, timing and index field at zero.
 */
#include "render/VisualFrameState.h"

#include "engine/VisualControls.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace auralumen;

TEST (VisualFrameState, DefaultStateIsSilentWithParameterDefaults)
{
    // A plain value: it is copied between the builder, the cache and every reader.
    static_assert (std::is_trivially_copyable_v<VisualFrameState>);

    const VisualFrameState s;

    EXPECT_FLOAT_EQ (s.aspect, 16.0f / 9.0f);
    EXPECT_EQ (s.silence, 1.0f);
    EXPECT_EQ (s.sceneId, 1u);
    EXPECT_TRUE (s.autoDirector);

    // The controls equal the parameter defaults, in parameter order.
    const VisualControls defaults;
    // Listed in the same order as VisualControls::fields, so index i pairs each frame field with
    // the member that the pointer fields[i] selects from a default VisualControls; a field added
    // to one list but not the other shifts every later pair.
    const float controls[] = { s.intensity, s.motion, s.chaos, s.colour, s.effects, s.cutRate, s.reactivity,
                               s.kickReact, s.snareReact, s.hatReact, s.bassReact, s.vocalReact };
    for (int i = 0; i < VisualControls::numControls; ++i)
        EXPECT_EQ (controls[i], defaults.*VisualControls::fields[i]) << visualControlParameterIds[i];

    // Every other field is 0.
    const float zeros[] = { s.time, s.rms, s.peak, s.bass, s.mid, s.treble, s.onset, s.spectralMotion,
                            s.stereoWidth, s.kickHit, s.snareHit, s.hatHit, s.vocal, s.harmonic, s.energy,
                            s.dynamicRange, s.buildup, s.drop, s.downbeat, s.beatPhase, s.barPhase, s.sceneProgress };
    for (auto v : zeros)
        EXPECT_EQ (v, 0.0f);

    EXPECT_EQ (s.scene, 0u);
    EXPECT_EQ (s.paletteIndex, 0u);
    EXPECT_EQ (s.styleIndex, 0u);
    EXPECT_EQ (s.section, 0u);
    EXPECT_EQ (s.fractalVariant, 0u);
    EXPECT_EQ (s.transition, 0u);
}
