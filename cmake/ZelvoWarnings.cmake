# Warnings for the project's own code (not for JUCE's or the test frameworks').
set(ZELVO_WARNING_FLAGS)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    set(ZELVO_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wno-unused-parameter)
elseif(MSVC)
    set(ZELVO_WARNING_FLAGS /W4)
endif()

add_library(zelvo_warnings INTERFACE)
target_compile_options(zelvo_warnings INTERFACE ${ZELVO_WARNING_FLAGS})
