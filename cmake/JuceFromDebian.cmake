# JUCE from Debian's juce-modules-source, built from a patched copy of its modules.
#
# We copy Debian's module folder into the build tree, patch it, and point every JUCE
# target at the copy. Nothing of JUCE is kept in this repository. Each patch replaces
# text that must be found exactly once; if JUCE changes, configuring stops so the patch
# is reviewed rather than silently dropped.
#
# 1. JUCE 7.0.5's VST3 wrapper copies each input bus's channel mapping by value
#    ("const auto mapping = map[busIndex];" in juce_VST3Common.h), which allocates and
#    frees a vector on every audio block: take a reference (as later JUCE does).
# 2. The wrapper copies the host's block into scratch channels sized for the prepared
#    maximum, so a host sending a longer block overruns the heap. A longer block now runs
#    as pieces of the prepared size through the usual path, on pointer tables sized when
#    preparing (cmake/juce-patches/vst3-process-in-pieces.inc).
# 3. Teardown in any order (hosts break the VST3 rules on error and crash-recovery paths):
#    the edit controller keeps JUCE and the plug-in's message thread up while it may hold
#    the plug-in, lets no notification in once it lets go of the plug-in, and lets go of
#    it (maybe deleting it) under the message-manager lock, so no timer of the plug-in
#    runs beside; letting go of an empty pointer takes no lock, so a disconnect never
#    waits for a message thread; and when the last view leaves the host's run loop, the
#    plug-in's message thread serves JUCE again at once, not only once the view is
#    deleted, which a host may put off past the teardown (cmake/juce-patches/vst3-teardown-*.inc).
# 4. The wrapper reads the private data it appends to the plug-in's state (a size and a
#    value tree before the magic "JUCEPrivateData") without checking the size against the
#    block or any count in the tree, and hands the plug-in a size beyond the block. The
#    size is now checked, the tree read by a bounded reader, and a trailer that does not
#    fit refuses the block (cmake/juce-patches/vst3-private-state-reader.inc,
#    vst3-state-restore.inc); the host's stream is read at the right offsets
#    (vst3-state-streams.inc).
# 5. JUCE's X11 windows take the window manager's atoms (WM_PROTOCOLS, WM_STATE, ...) only
#    if they exist, then use them as property names unchecked. On a display where no
#    client has made them yet (no window manager, as on a bare Xvfb), the plug-in's
#    window sends a request the server refuses; a host without an X error handler of its
#    own exits there. Those atoms are now made as every toolkit makes them, and a property
#    name of None is never sent.

find_package(JUCE 7.0.5 CONFIG REQUIRED)

set(ZELVO_DEBIAN_JUCE_MODULES "${JUCE_MODULES_DIR}")
set(ZELVO_JUCE_MODULES "${CMAKE_BINARY_DIR}/juce-modules")
set(zelvo_juce_patch_dir "${CMAKE_CURRENT_LIST_DIR}/juce-patches")
set(zelvo_juce_patch_inputs
    "${CMAKE_CURRENT_LIST_FILE}"
    "${zelvo_juce_patch_dir}/vst3-process-in-pieces.inc"
    "${zelvo_juce_patch_dir}/vst3-piece-members.inc"
    "${zelvo_juce_patch_dir}/vst3-teardown-controller-members.inc"
    "${zelvo_juce_patch_dir}/vst3-teardown-processor-release.inc"
    "${zelvo_juce_patch_dir}/vst3-teardown-run-loop.inc"
    "${zelvo_juce_patch_dir}/vst3-private-state-reader.inc"
    "${zelvo_juce_patch_dir}/vst3-state-restore.inc"
    "${zelvo_juce_patch_dir}/vst3-state-streams.inc")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zelvo_juce_patch_inputs})

# Replaces the one occurrence of `from` with `to` in the text held in variable `text_var`.
function(zelvo_juce_patch text_var from to what)
    string(FIND "${${text_var}}" "${from}" first)
    string(FIND "${${text_var}}" "${from}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "JUCE has changed where ${what} is patched; review the patch in ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
    string(REPLACE "${from}" "${to}" patched "${${text_var}}")
    set(${text_var} "${patched}" PARENT_SCOPE)
endfunction()

# Replaces the text from `begin` up to (not including) `end`, each found exactly once and
# in that order, with `to`.
function(zelvo_juce_patch_between text_var begin end to what)
    string(FIND "${${text_var}}" "${begin}" first)
    string(FIND "${${text_var}}" "${begin}" last REVERSE)
    string(FIND "${${text_var}}" "${end}" stop)
    string(FIND "${${text_var}}" "${end}" stop_last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last OR stop EQUAL -1 OR NOT stop EQUAL stop_last OR NOT stop GREATER first)
        message(FATAL_ERROR "JUCE has changed where ${what} is patched; review the patch in ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
    string(SUBSTRING "${${text_var}}" 0 ${first} head)
    string(SUBSTRING "${${text_var}}" ${stop} -1 tail)
    set(${text_var} "${head}${to}${tail}" PARENT_SCOPE)
endfunction()

# The copy is redone whenever Debian's JUCE or any patch changes.
set(zelvo_juce_stamp "${ZELVO_DEBIAN_JUCE_MODULES}")
foreach(input IN LISTS zelvo_juce_patch_inputs)
    file(MD5 "${input}" input_hash)
    string(APPEND zelvo_juce_stamp " ${input_hash}")
endforeach()
set(zelvo_juce_stamp_file "${ZELVO_JUCE_MODULES}/.patched")
set(zelvo_juce_old_stamp "")
if(EXISTS "${zelvo_juce_stamp_file}")
    file(READ "${zelvo_juce_stamp_file}" zelvo_juce_old_stamp)
endif()

if(NOT zelvo_juce_old_stamp STREQUAL zelvo_juce_stamp)
    file(REMOVE_RECURSE "${ZELVO_JUCE_MODULES}")
    file(COPY "${ZELVO_DEBIAN_JUCE_MODULES}/" DESTINATION "${ZELVO_JUCE_MODULES}")

    set(common_header "${ZELVO_JUCE_MODULES}/juce_audio_processors/format_types/juce_VST3Common.h")
    file(READ "${common_header}" text)
    zelvo_juce_patch(text
        "            const auto mapping = map[busIndex];"
        "            const auto& mapping = map[busIndex];"
        "the VST3 buffer mapper's channel mapping (real-time patch)")
    file(WRITE "${common_header}" "${text}")

    set(wrapper "${ZELVO_JUCE_MODULES}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
    file(READ "${wrapper}" text)
    file(READ "${zelvo_juce_patch_dir}/vst3-process-in-pieces.inc" pieces_code)
    file(READ "${zelvo_juce_patch_dir}/vst3-piece-members.inc" pieces_members)
    zelvo_juce_patch(text
        "            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);\n            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudio<double> (data);\n"
        "            if      (processSetup.symbolicSampleSize == Vst::kSample32) processInPieces<float>  (data);\n            else if (processSetup.symbolicSampleSize == Vst::kSample64) processInPieces<double> (data);\n"
        "the VST3 wrapper's call of processAudio (long-block patch)")
    zelvo_juce_patch(text
        "    template <typename FloatType>\n    void processAudio (Vst::ProcessData& data)\n"
        "${pieces_code}    template <typename FloatType>\n    void processAudio (Vst::ProcessData& data)\n"
        "the VST3 wrapper's processAudio (long-block patch)")
    zelvo_juce_patch(text
        "        bufferMapper.prepare (bufferSize);\n"
        "        bufferMapper.prepare (bufferSize);\n        preparePieceTables (bufferSize);\n"
        "the VST3 wrapper's preparePlugin (long-block patch)")
    zelvo_juce_patch(text
        "    ClientBufferMapper bufferMapper;\n"
        "    ClientBufferMapper bufferMapper;\n${pieces_members}"
        "the VST3 wrapper's members (long-block patch)")

    # Teardown in any order (3.)
    file(READ "${zelvo_juce_patch_dir}/vst3-teardown-controller-members.inc" teardown_members)
    file(READ "${zelvo_juce_patch_dir}/vst3-teardown-processor-release.inc" teardown_release)
    zelvo_juce_patch(text
        "    friend struct Param;\n\n    //==============================================================================\n    VSTComSmartPtr<JuceAudioProcessor> audioProcessor;\n"
        "    friend struct Param;\n\n    //==============================================================================\n${teardown_members}    VSTComSmartPtr<JuceAudioProcessor> audioProcessor;\n${teardown_release}"
        "the VST3 edit controller's members (teardown patch)")
    zelvo_juce_patch(text
        "        if (auto* pluginInstance = getPluginInstance())\n            pluginInstance->removeListener (this);\n\n        audioProcessor = nullptr;\n\n        return EditController::terminate();"
        "        releaseAudioProcessorForTeardown();\n\n        return EditController::terminate();"
        "the VST3 edit controller's terminate (teardown patch)")
    set(teardown_pass "        const NotificationGate::Pass pass { notificationGate };\n\n        if (! pass)\n            return;\n\n")
    foreach(notification
            "    void audioProcessorParameterChangeGestureBegin (AudioProcessor*, int index) override\n    {\n"
            "    void audioProcessorParameterChangeGestureEnd (AudioProcessor*, int index) override\n    {\n"
            "    void audioProcessorParameterChanged (AudioProcessor*, int index, float newValue) override\n    {\n"
            "    void audioProcessorChanged (AudioProcessor*, const ChangeDetails& details) override\n    {\n"
            "    void restartComponentOnMessageThread (int32 flags) override\n    {\n"
            "    void paramChanged (Steinberg::int32 parameterIndex, Vst::ParamID vstParamId, double newValue)\n    {\n"
            "    void beginGesture (Vst::ParamID vstParamId)\n    {\n"
            "    void endGesture (Vst::ParamID vstParamId)\n    {\n")
        zelvo_juce_patch(text "${notification}" "${notification}${teardown_pass}"
                         "a notification of the VST3 edit controller (teardown patch)")
    endforeach()
    zelvo_juce_patch(text
        "        ~LockedVSTComSmartPtr()\n        {\n            const MessageManagerLock mmLock;\n"
        "        ~LockedVSTComSmartPtr()\n        {\n            if (ptr == nullptr)\n                return;\n\n            const MessageManagerLock mmLock;\n"
        "the VST3 component's locked pointers (teardown patch)")
    file(READ "${zelvo_juce_patch_dir}/vst3-teardown-run-loop.inc" teardown_run_loop)
    zelvo_juce_patch(text
        "    void unregisterHandlerForFrame (IPlugFrame* plugFrame)\n    {\n        if (auto* runLoop = getRunLoopFromFrame (plugFrame))\n            refreshAttachedEventLoop ([this, runLoop] { hostRunLoops.erase (runLoop); });\n    }\n"
        "${teardown_run_loop}"
        "the VST3 wrapper's detaching from the host's run loop (teardown patch)")

    # The state trailer (4.)
    file(READ "${zelvo_juce_patch_dir}/vst3-private-state-reader.inc" reader_code)
    file(READ "${zelvo_juce_patch_dir}/vst3-state-restore.inc" restore_code)
    file(READ "${zelvo_juce_patch_dir}/vst3-state-streams.inc" streams_code)
    zelvo_juce_patch_between(text
        "    void setJucePrivateStateInformation (const void* data, int sizeInBytes)\n"
        "    void getStateInformation (MemoryBlock& destData)\n"
        "${reader_code}"
        "the VST3 wrapper's reader of its private data (state trailer patch)")
    zelvo_juce_patch_between(text
        "    void setStateInformation (const void* data, int sizeAsInt)\n"
        "    //==============================================================================\n   #if JUCE_VST3_CAN_REPLACE_VST2\n    bool loadVST2VstWBlock"
        "${restore_code}"
        "the VST3 wrapper's setStateInformation (state trailer patch)")
    zelvo_juce_patch_between(text
        "    void loadStateData (const void* data, int size)\n"
        "   #if JUCE_VST3_CAN_REPLACE_VST2\n    static tresult writeVST2Header"
        "${streams_code}"
        "the VST3 wrapper's reading of the host's stream (state trailer patch)")
    file(WRITE "${wrapper}" "${text}")

    # X11 windows without a window manager (5.)
    set(x_window_system "${ZELVO_JUCE_MODULES}/juce_gui_basics/native/x11/juce_linux_XWindowSystem.cpp")
    file(READ "${x_window_system}" text)
    foreach(atom "protocols                    = getIfExists (display, \"WM_PROTOCOLS\");"
                 "protocolList [TAKE_FOCUS]    = getIfExists (display, \"WM_TAKE_FOCUS\");"
                 "protocolList [DELETE_WINDOW] = getIfExists (display, \"WM_DELETE_WINDOW\");"
                 "state                        = getIfExists (display, \"WM_STATE\");")
        string(REPLACE "getIfExists" "getCreating" created "${atom}")
        zelvo_juce_patch(text "    ${atom}\n" "    ${created}\n" "the X11 window manager's atoms (X11 patch)")
    endforeach()
    zelvo_juce_patch(text
        "    jassert (windowH != 0);\n\n    X11Symbols::getInstance()->xChangeProperty ("
        "    jassert (windowH != 0);\n\n    if (property == None)\n        return;\n\n    X11Symbols::getInstance()->xChangeProperty ("
        "the X11 property writer (X11 patch)")
    file(WRITE "${x_window_system}" "${text}")

    file(WRITE "${zelvo_juce_stamp_file}" "${zelvo_juce_stamp}")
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
