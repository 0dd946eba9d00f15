# Cross-building for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64).
# Libraries built for Windows (GoogleTest, Qt) are found through CMAKE_FIND_ROOT_PATH or
# their <Package>_DIR; nothing of the build machine's own is ever linked in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MUZORAMA_MINGW x86_64-w64-mingw32)
# The posix thread model: GCC 12's win32 model has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${MUZORAMA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MUZORAMA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${MUZORAMA_MINGW}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MUZORAMA_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and winpthread linked in, so the programs run without MinGW's DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests and test discovery run the programs under Wine when it is there, through a runner
# that starts again a program Wine ended before it ran.
find_program(MUZORAMA_WINE NAMES wine wine64)
if(MUZORAMA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${MUZORAMA_WINE})
endif()
