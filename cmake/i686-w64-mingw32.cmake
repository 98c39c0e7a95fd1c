# Toolchain for the 32-bit Windows build (i686), cross-built with MinGW-w64 on a Debian host and
# tested under wine. scripts/windows builds the dependencies and passes DBSALVAGE_WINDOWS_DEPS.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DBSALVAGE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
