# The dependencies of the Windows build, from the prefix scripts/windows fills
# (DBSALVAGE_WINDOWS_DEPS): SQLite (static), log4cpp (liblog4cpp.dll and its import library),
# fmt (header-only) and CLI11. Cryptography is Windows' own CNG (bcrypt.dll).
set(deps ${DBSALVAGE_WINDOWS_DEPS})

find_package(SQLite3 REQUIRED)

find_library(DBSALVAGE_LOG4CPP_IMPORT NAMES log4cpp.dll liblog4cpp.dll.a REQUIRED)
add_library(dbsalvage_log4cpp INTERFACE)
target_include_directories(dbsalvage_log4cpp SYSTEM INTERFACE ${deps}/include)
# log4cpp's headers declare its classes as imported from the DLL.
target_compile_definitions(dbsalvage_log4cpp INTERFACE LOG4CPP_HAS_DLL)
target_link_libraries(dbsalvage_log4cpp INTERFACE ${DBSALVAGE_LOG4CPP_IMPORT})

add_library(dbsalvage_crypto INTERFACE)
target_link_libraries(dbsalvage_crypto INTERFACE bcrypt)

add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${deps}/include)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${deps}/include)

# Every program and DLL of the build in one folder, with log4cpp's DLL beside them, so that
# Windows (and wine) finds the DLLs the programs load.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
file(COPY ${deps}/bin/liblog4cpp.dll DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
unset(deps)
