# Toolchain for the 64-bit Windows build (x86_64), cross-built with MinGW-w64 on a Debian host and
# tested under wine. scripts/windows builds the dependencies and passes DBSALVAGE_WINDOWS_DEPS.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(DBSALVAGE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
