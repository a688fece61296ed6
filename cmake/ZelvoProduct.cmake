# The product: one JUCE-backed library with all of the system's own code (the
# plug-in's shared code, `ZelvoKranePlugin`) and the Standalone and VST3 wrappers
# around it (`ZelvoKranePlugin_Standalone`, `ZelvoKranePlugin_VST3`). Tests and tools
# link the same library through the interface target `ZelvoKrane`.

juce_add_plugin(ZelvoKranePlugin
    PRODUCT_NAME "Zelvo Krane"
    COMPANY_NAME "Halvern DSP"
    BUNDLE_ID "com.halverndsp.zelvokrane"
    PLUGIN_MANUFACTURER_CODE Hlvn
    PLUGIN_CODE Zkrn
    FORMATS Standalone VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx
    COPY_PLUGIN_AFTER_BUILD FALSE)

# JUCE's FFT runs on FFTW (single precision) when it is linked in.
pkg_check_modules(ZELVO_JUCE_FFTW REQUIRED IMPORTED_TARGET fftw3f)
# Outside XML (preset files, host state blocks) is parsed by expat, never by JUCE.
pkg_check_modules(ZELVO_EXPAT REQUIRED IMPORTED_TARGET expat)

file(GLOB product_sources CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/engine/*.cpp" "${PROJECT_SOURCE_DIR}/presets/*.cpp" "${PROJECT_SOURCE_DIR}/editor/*.cpp"
     "${PROJECT_SOURCE_DIR}/standalone/*.cpp")
target_sources(ZelvoKranePlugin PRIVATE ${product_sources})
# JUCE's module sources compile into the same target: keep our warnings to our files.
set_source_files_properties(${product_sources} PROPERTIES COMPILE_OPTIONS "${ZELVO_WARNING_FLAGS}")

target_compile_definitions(ZelvoKranePlugin PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_DSP_USE_STATIC_FFTW=1)

target_include_directories(ZelvoKranePlugin PUBLIC "${PROJECT_SOURCE_DIR}")

# The standalone program runs its own application (standalone/StandaloneApplication.cpp),
# which reads the settings file as outside input; JUCE's own would parse it itself.
target_compile_definitions(ZelvoKranePlugin_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

target_link_libraries(ZelvoKranePlugin
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        PkgConfig::ZELVO_EXPAT
    PUBLIC
        zelvo_resources
        PkgConfig::ZELVO_SYSTEM_CODECS
        PkgConfig::ZELVO_JUCE_FFTW
        juce::juce_recommended_config_flags)

foreach(kit zelvo_nam zelvo_dsp)
    if(TARGET ${kit})
        target_link_libraries(ZelvoKranePlugin PUBLIC ${kit})
    endif()
endforeach()

juce_generate_juce_header(ZelvoKranePlugin)

# Tests and tools link the shared code as a library: they get JUCE's include paths and
# definitions without compiling the JUCE modules a second time. (Not exported from the
# shared code itself: the wrapper targets set their own JucePlugin_Build_ flags.)
add_library(ZelvoKrane INTERFACE)
target_link_libraries(ZelvoKrane INTERFACE ZelvoKranePlugin)
target_include_directories(ZelvoKrane INTERFACE $<TARGET_PROPERTY:ZelvoKranePlugin,INCLUDE_DIRECTORIES>)
target_compile_definitions(ZelvoKrane INTERFACE $<TARGET_PROPERTY:ZelvoKranePlugin,COMPILE_DEFINITIONS>)

# A console program that loads the built VST3 bundle through JUCE's own VST3 hosting, as
# a host would (the host tests, the chain benchmark's plug-in path): JUCE's modules
# compiled in again with the hosting switched on, and the bundle's path as
# ZELVO_VST3_BUNDLE.
function(zelvo_add_vst3_host_program target)
    juce_add_console_app(${target} PRODUCT_NAME "${target}")
    target_compile_definitions(${target} PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0
        JUCE_INCLUDE_ZLIB_CODE=0
        ZELVO_VST3_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:ZelvoKranePlugin_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
    target_link_libraries(${target} PRIVATE
        juce::juce_audio_processors
        PkgConfig::ZELVO_SYSTEM_CODECS
        juce::juce_recommended_config_flags)
    add_dependencies(${target} ZelvoKranePlugin_VST3)
endfunction()
