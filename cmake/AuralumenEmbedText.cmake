# Compiles a text file into the binary as a generated C++ source that defines
#     std::string_view <namespace>::<function>() noexcept
# returning the file's bytes (followed by a terminating zero that is not part of the view).
# The file is read at configure time; editing it re-runs the configure step.
function(auralumen_embed_text target input output namespace function header)
    get_filename_component(input "${input}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(output "${output}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")

    # Bytes as a hexadecimal array: no limits on literal length and no delimiter to collide with.
    file(READ "${input}" bytes HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
    string(REPEAT "0x[0-9a-f][0-9a-f]," 20 line) # CMake's regular expressions have no {n}
    string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
    get_filename_component(name "${input}" NAME)

    file(CONFIGURE OUTPUT "${output}" @ONLY CONTENT "// Generated from @name@ by the build. Do not edit.
#include \"@header@\"

namespace @namespace@
{
namespace
{
const unsigned char embeddedText[] = {
    @bytes@
    0x00
};
}

std::string_view @function@() noexcept
{
    return std::string_view (reinterpret_cast<const char*> (embeddedText), sizeof (embeddedText) - 1);
}
}
")
    auralumen_add_sources(${target} "${output}")
endfunction()
