# JUCE from Debian's juce-modules-source, built from a patched copy of its modules.
#
# JUCE 7.0.5's VST3 wrapper copies each input bus's channel mapping by value
# ("const auto mapping = map[busIndex];" in juce_VST3Common.h), which allocates and
# frees a vector on every audio block. We copy Debian's module folder into the build
# tree, correct that line to take a reference (as later JUCE does), and point every
# JUCE target at the copy. Nothing of JUCE is kept in this repository.

find_package(JUCE 7.0.5 CONFIG REQUIRED)

set(ZELVO_DEBIAN_JUCE_MODULES "${JUCE_MODULES_DIR}")
set(ZELVO_JUCE_MODULES "${CMAKE_BINARY_DIR}/juce-modules")
set(patched_header "${ZELVO_JUCE_MODULES}/juce_audio_processors/format_types/juce_VST3Common.h")

if(NOT EXISTS "${ZELVO_JUCE_MODULES}/.patched")
    file(REMOVE_RECURSE "${ZELVO_JUCE_MODULES}")
    file(COPY "${ZELVO_DEBIAN_JUCE_MODULES}/" DESTINATION "${ZELVO_JUCE_MODULES}")
    file(READ "${patched_header}" header_text)
    set(by_value "            const auto mapping = map[busIndex];")
    set(by_reference "            const auto& mapping = map[busIndex];")
    string(FIND "${header_text}" "${by_value}" found_at)
    if(found_at EQUAL -1)
        message(FATAL_ERROR "JUCE's VST3 buffer mapper has changed; review the real-time patch in ${CMAKE_CURRENT_LIST_FILE}")
    endif()
    string(REPLACE "${by_value}" "${by_reference}" header_text "${header_text}")
    file(WRITE "${patched_header}" "${header_text}")
    file(TOUCH "${ZELVO_JUCE_MODULES}/.patched")
endif()

# Every JUCE target records the module folder in its sources and include paths.
function(zelvo_retarget_juce_modules)
    get_property(targets DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        if(NOT target MATCHES "^juce_")
            continue()
        endif()
        foreach(property INTERFACE_SOURCES INTERFACE_INCLUDE_DIRECTORIES INTERFACE_JUCE_MODULE_SOURCES
                         INTERFACE_JUCE_MODULE_HEADERS INTERFACE_JUCE_MODULE_PATH)
            get_target_property(value ${target} ${property})
            if(value)
                string(REPLACE "${ZELVO_DEBIAN_JUCE_MODULES}" "${ZELVO_JUCE_MODULES}" value "${value}")
                set_target_properties(${target} PROPERTIES ${property} "${value}")
            endif()
        endforeach()
    endforeach()
endfunction()

zelvo_retarget_juce_modules()
set(JUCE_MODULES_DIR "${ZELVO_JUCE_MODULES}" CACHE INTERNAL "The path to JUCE modules" FORCE)

# Debian's JUCE links the codecs it does not bundle from the system.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZELVO_SYSTEM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)
