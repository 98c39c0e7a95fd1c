# Toolchain for the 32-bit build (i386) on an x86-64 Debian host with the multilib compiler.
#
# SQLite and GoogleTest come from their i386 packages. log4cpp has no installable i386 -dev
# package, so the build uses the native headers (they are the same for both architectures) and
# links the i386 runtime by its file name.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_LIBRARY_PATH /usr/lib/i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)

set(DBSALVAGE_LOG4CPP_INCLUDE_DIR /usr/include CACHE PATH "log4cpp headers")
set(DBSALVAGE_LOG4CPP_LINK "-l:liblog4cpp.so.5;-pthread" CACHE STRING "log4cpp link items")
