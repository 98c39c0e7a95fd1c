# Shared part of the two Windows toolchains (i686-w64-mingw32.cmake, x86_64-w64-mingw32.cmake):
# Debian's MinGW-w64 cross compilers with the POSIX thread model (std::thread and std::mutex),
# the dependencies that scripts/windows builds for the target in DBSALVAGE_WINDOWS_DEPS, and
# wine to run what the build makes (tests, the discovery of test cases).
#
# Set before including: DBSALVAGE_MINGW_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${DBSALVAGE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DBSALVAGE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DBSALVAGE_MINGW_TRIPLE}-windres)

# The dependencies' prefix: include/, lib/ and lib/cmake/ of SQLite, log4cpp, GoogleTest, fmt
# and CLI11 built or copied for this target by scripts/windows.
if(NOT DBSALVAGE_WINDOWS_DEPS AND DEFINED ENV{DBSALVAGE_WINDOWS_DEPS})
    set(DBSALVAGE_WINDOWS_DEPS $ENV{DBSALVAGE_WINDOWS_DEPS})
endif()
if(NOT DBSALVAGE_WINDOWS_DEPS)
    message(FATAL_ERROR "DBSALVAGE_WINDOWS_DEPS must name the dependencies' prefix "
                        "(scripts/windows builds it)")
endif()
set(DBSALVAGE_WINDOWS_DEPS ${DBSALVAGE_WINDOWS_DEPS} CACHE PATH "the Windows dependencies' prefix")
# try_compile projects see the toolchain file again, without the cache: pass the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DBSALVAGE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${DBSALVAGE_MINGW_TRIPLE} ${DBSALVAGE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${DBSALVAGE_WINDOWS_DEPS}/lib/pkgconfig)

# Windows 7 and later: the wide-character calls, CNG (bcrypt) and the console API all exist.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601 -DUNICODE -D_UNICODE")
# Programs and the DLL carry their C and C++ runtimes and the thread library, so that they run on
# a Windows machine with nothing else installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# What the build makes runs under wine (scripts/wine-run keeps its prefix and settings).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
