# How the framework's module sources and headers are compiled.
#
# JUCE's module targets are interface libraries: each target that links one compiles the module's
# sources itself. The plug-in's shared-code target does that once for the plug-in, the tests, the
# benchmarks and the fuzz replays (they link it); the VST3 host test compiles them again, since it
# is a host, a configuration of its own.

file(GLOB AURALUMEN_FRAMEWORK_SOURCES "${JUCE_MODULES_DIR}/juce_*/juce_*.cpp")

# In the sanitizer builds the framework is compiled at a lower optimisation level and without debug
# information. AddressSanitizer and UBSan need no instrumentation of it (allocations are intercepted
# wherever they happen), so it gets none. ThreadSanitizer must see the framework's own atomics and
# hand-overs (its threads end through flags, not joins), so there it stays instrumented.
#
# Everywhere the framework's sources compile without our strict warnings (which are set on the
# whole of each of our targets), each on its own: a module configures itself before its includes.
set(AURALUMEN_FRAMEWORK_FLAGS -w)
if(AURALUMEN_SANITIZE STREQUAL "address")
    list(APPEND AURALUMEN_FRAMEWORK_FLAGS -fno-sanitize=all -O1 -g0)
elseif(AURALUMEN_SANITIZE STREQUAL "thread")
    list(APPEND AURALUMEN_FRAMEWORK_FLAGS -O1 -g0)
endif()

# Applies the settings above to the framework sources of every target made in the folder of
# `target`.
function(auralumen_framework_sources target)
    set_source_files_properties(${AURALUMEN_FRAMEWORK_SOURCES} TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS "${AURALUMEN_FRAMEWORK_FLAGS}" SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
