# ZELVO_SANITIZE=address builds everything (JUCE included) with AddressSanitizer and
# UndefinedBehaviorSanitizer, float-to-int overflow too (GCC leaves it out of
# "undefined"); ZELVO_SANITIZE=thread with ThreadSanitizer. Every finding aborts the test
# that made it, so a finding is a red test, not a line in a log.
# ZELVO_SANITIZE=fuzz (clang only) is the address kind plus libFuzzer's coverage
# instrumentation on everything; only the fuzz targets link libFuzzer's main.
set(ZELVO_SANITIZE "" CACHE STRING "Sanitizer build: address (ASan + UBSan), thread (TSan) or fuzz (libFuzzer, ASan + UBSan); empty for none")
set_property(CACHE ZELVO_SANITIZE PROPERTY STRINGS "" address thread fuzz)

if(ZELVO_SANITIZE STREQUAL "address")
    set(sanitizer_flags -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
elseif(ZELVO_SANITIZE STREQUAL "fuzz")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZELVO_SANITIZE=fuzz needs clang (libFuzzer)")
    endif()
    set(sanitizer_flags -fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow -fno-sanitize-recover=all)
elseif(ZELVO_SANITIZE STREQUAL "thread")
    set(sanitizer_flags -fsanitize=thread)
elseif(NOT ZELVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZELVO_SANITIZE must be address, thread, fuzz or empty, not '${ZELVO_SANITIZE}'")
endif()

if(sanitizer_flags)
    add_compile_options(${sanitizer_flags} -g -fno-omit-frame-pointer)
    add_link_options(${sanitizer_flags})
endif()
