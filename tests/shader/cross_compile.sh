#!/usr/bin/env bash
# Compiles the procedural HLSL shader the way the Linux build does at run time (glslang's HLSL front end
# to SPIR-V, SPIRV-Cross to GLSL 4.50) and checks what the renderer relies on:
#   - both entry points compile without errors, and the GLSL that SPIRV-Cross emits is valid GLSL 4.50;
#   - FrameData is a std140 uniform block at binding 0: eleven vec4 members at offsets 0..160, 176 bytes;
#   - the stages meet at location 0 and the vertex stage reads only the vertex index;
#   - none of the GLSL built-ins whose meaning differs from D3D's (mod, smoothstep, clamp-based
#     saturate on NaN-prone values) reaches the output through an HLSL intrinsic.
# Usage: cross_compile.sh <shader.hlsl> <work directory>
set -uo pipefail

source_file="$1"
work="$2"
mkdir -p "$work"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in glslangValidator spirv-cross; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is not installed (scripts/setup installs it)"
        exit 1
    fi
done

compile_stage() { # entry, stage
    local entry="$1" stage="$2"
    local spv="$work/$entry.spv" glsl="$work/$entry.$stage" log="$work/$entry.log"
    if ! glslangValidator -D -V -e "$entry" -S "$stage" -o "$spv" "$source_file" >"$log" 2>&1 \
        || grep -q "ERROR" "$log"; then
        cat "$log"
        fail "$entry: glslang could not compile the HLSL source"
        return 1
    fi
    if grep -qi "WARNING" "$log"; then
        cat "$log"
    fi
    if ! spirv-cross --version 450 --no-es "$spv" --output "$glsl" >"$log" 2>&1; then
        cat "$log"
        fail "$entry: SPIRV-Cross could not translate the SPIR-V to GLSL 4.50"
        return 1
    fi
    # The GLSL must itself be accepted as desktop GLSL 4.50 (as the OpenGL driver will see it).
    if ! glslangValidator "$glsl" >"$log" 2>&1; then
        cat "$log"
        fail "$entry: the generated GLSL is not valid"
        return 1
    fi
    spirv-cross "$spv" --reflect --output "$work/$entry.json" >/dev/null 2>&1 \
        || fail "$entry: SPIRV-Cross reflection failed"
    return 0
}

compile_stage vertexMain vert && vertex_ok=1 || vertex_ok=0
compile_stage pixelMain frag && pixel_ok=1 || pixel_ok=0

vert="$work/vertexMain.vert"
frag="$work/pixelMain.frag"
reflection="$work/pixelMain.json"

if [ "$vertex_ok" = 1 ]; then
    grep -q "gl_VertexID" "$vert" || fail "vertex stage does not read the vertex index"
    grep -q "layout(location = 0) out vec2" "$vert" || fail "vertex stage does not write uv at location 0"
    if grep -q "uniform" "$vert"; then
        fail "vertex stage reads uniforms; it must depend on the vertex index alone"
    fi
    if grep -qE "^[[:space:]]*layout\(location = [0-9]+\) in " "$vert"; then
        fail "vertex stage has vertex attributes; the draw binds none"
    fi
fi

if [ "$pixel_ok" = 1 ]; then
    grep -q "layout(location = 0) in vec2" "$frag" || fail "pixel stage does not read uv at location 0"
    grep -q "layout(location = 0) out vec4" "$frag" || fail "pixel stage does not write colour at location 0"
    grep -q "layout(binding = 0, std140) uniform FrameData" "$frag" \
        || fail "FrameData is not a std140 uniform block at binding 0"

    # Members in order, eleven vec4 at 16-byte steps, 176 bytes in all.
    members=(timing audio dynamics rhythm drums interpretation structure reactivityA reactivityB macrosA macrosB)
    block=$(sed -n '/uniform FrameData/,/}/p' "$frag")
    declared=$(echo "$block" | grep -oE "vec4 [A-Za-z]+;" | sed -E 's/vec4 ([A-Za-z]+);/\1/' | tr '\n' ' ')
    [ "$declared" = "${members[*]} " ] || fail "FrameData members are '$declared', expected '${members[*]} '"
    [ "$(echo "$block" | grep -cE "^[[:space:]]+[a-z0-9]+ [A-Za-z]+;")" = 11 ] \
        || fail "FrameData must hold exactly eleven members"

    offsets=$(tr -d ' \n' <"$reflection" | grep -oE '"name":"FrameData","members":\[[^]]*\]' \
        | grep -oE '"offset":[0-9]+' | cut -d: -f2 | tr '\n' ' ')
    [ "$offsets" = "0 16 32 48 64 80 96 112 128 144 160 " ] || fail "FrameData offsets are '$offsets'"

    ubo=$(tr -d ' \n' <"$reflection" | grep -oE '"ubos":\[[^]]*\]')
    echo "$ubo" | grep -q '"name":"FrameData","block_size":176,"set":0,"binding":0' \
        || fail "FrameData reflection is '$ubo', expected 176 bytes at binding 0"

    # HLSL intrinsics that would carry a different meaning into GLSL.
    grep -qE "\bmod\(" "$frag" && fail "GLSL mod() in output: HLSL fmod keeps the dividend's sign, use the truncating helper"
    grep -qE "\bsmoothstep\(" "$frag" && fail "GLSL smoothstep() in output: undefined for falling or equal edges, use the written-out helper"
    grep -qE "\bclamp\([^;]*, 0\.0, 1\.0\)" "$frag" && fail "clamp-based saturate in output: NaN is undefined in GLSL, use the compare-and-select helper"
    grep -qE "\bisnan\(" "$frag" && fail "isnan() in output: D3D's optimiser may drop it, so the two compilers would disagree"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "shader cross-compilation: all checks passed"
