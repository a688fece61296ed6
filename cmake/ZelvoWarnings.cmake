# Warnings for the project's own code (not for JUCE's or the test frameworks').
add_library(zelvo_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(zelvo_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
                                                    -Woverloaded-virtual -Wno-unused-parameter)
elseif(MSVC)
    target_compile_options(zelvo_warnings INTERFACE /W4)
endif()
