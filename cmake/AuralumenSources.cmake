# Our own code builds with strict warnings, set on each of our targets as a whole so that the
# files of a target can be compiled together (unity build: the framework's headers, which cost most
# of a file's compile time, are then read once per batch of files). JUCE's module sources, which
# are compiled into some of the same targets, keep the framework's own warnings off
# (AuralumenFramework.cmake).
set(AURALUMEN_STRICT_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Werror)

option(AURALUMEN_UNITY_BUILD "Compile the files of each of our targets in batches" ON)

# In a batch every file is an included one, where GCC warns of a class in an anonymous namespace
# serving as a base (a test fixture and its tests): meant for headers, meaningless here.
if(AURALUMEN_UNITY_BUILD)
    list(APPEND AURALUMEN_STRICT_FLAGS -Wno-subobject-linkage)
endif()

function(auralumen_own_target target)
    get_target_property(done ${target} AURALUMEN_OWN_TARGET)
    if(NOT done)
        target_compile_options(${target} PRIVATE ${AURALUMEN_STRICT_FLAGS})
        set_target_properties(${target} PROPERTIES AURALUMEN_OWN_TARGET ON
            UNITY_BUILD ${AURALUMEN_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE 8)
    endif()
endfunction()

function(auralumen_add_sources target)
    set(files)
    foreach(f IN LISTS ARGN)
        get_filename_component(abs "${f}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
        list(APPEND files "${abs}")
    endforeach()
    target_sources(${target} PRIVATE ${files})
    auralumen_own_target(${target})
endfunction()
