# dependencies.cmake: the libraries of a Windows target, where the build machine's
# pkg-config knows none. SQLite is compiled from an amalgamation (sqlite3.c, sqlite3.h
# and sqlite3.defines in QUARN_SQLITE_AMALGAMATION, made by scripts/test-win32 from
# Debian's source package), and utf8proc from its source (QUARN_UTF8PROC_SOURCE, taken
# from Debian's source package); of libpq only the headers are used, since libpq.dll is
# loaded at run time.
# Defines what the library's CMakeLists expects of pkg-config: PkgConfig::SQLITE3,
# PkgConfig::UTF8PROC and LIBPQ_INCLUDE_DIRS. Fetches nothing.
set(QUARN_SQLITE_AMALGAMATION "" CACHE PATH "Folder holding sqlite3.c and sqlite3.h")
if(NOT EXISTS "${QUARN_SQLITE_AMALGAMATION}/sqlite3.c" OR
   NOT EXISTS "${QUARN_SQLITE_AMALGAMATION}/sqlite3.h")
  message(FATAL_ERROR "A Windows build needs -DQUARN_SQLITE_AMALGAMATION=DIR, a folder with "
                      "sqlite3.c and sqlite3.h (scripts/test-win32 makes one)")
endif()

# The compile options the amalgamation was made with (sqlite3.defines, one a line: those
# of Debian's own build), so that the engine behaves as the Linux build's library does.
set(_quarn_sqlite_defines_file "${QUARN_SQLITE_AMALGAMATION}/sqlite3.defines")
if(EXISTS "${_quarn_sqlite_defines_file}")
  file(STRINGS "${_quarn_sqlite_defines_file}" _quarn_sqlite_defines REGEX "^SQLITE_")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_quarn_sqlite_defines_file}")
else()
  set(_quarn_sqlite_defines SQLITE_THREADSAFE=1)
endif()

# The engine's own code is not held to quarn's warnings. It is optimised as Debian builds
# it (-O2, after the build type's flags): -O3 makes its one large file take half as long
# again to compile, the longest step of the build.
add_library(quarn_sqlite3 STATIC "${QUARN_SQLITE_AMALGAMATION}/sqlite3.c")
target_include_directories(quarn_sqlite3 SYSTEM PUBLIC "${QUARN_SQLITE_AMALGAMATION}")
target_compile_options(quarn_sqlite3 PRIVATE -w $<$<NOT:$<CONFIG:Debug>>:-O2>)
target_compile_definitions(quarn_sqlite3 PRIVATE ${_quarn_sqlite_defines})
add_library(PkgConfig::SQLITE3 ALIAS quarn_sqlite3)

# utf8proc: one file (utf8proc.c, which includes its data table), linked statically.
set(QUARN_UTF8PROC_SOURCE "" CACHE PATH "Folder holding utf8proc.c, utf8proc.h and utf8proc_data.c")
if(NOT EXISTS "${QUARN_UTF8PROC_SOURCE}/utf8proc.c" OR
   NOT EXISTS "${QUARN_UTF8PROC_SOURCE}/utf8proc.h")
  message(FATAL_ERROR "A Windows build needs -DQUARN_UTF8PROC_SOURCE=DIR, a folder with "
                      "utf8proc.c, utf8proc.h and utf8proc_data.c (scripts/test-win32 makes one)")
endif()
add_library(quarn_utf8proc STATIC "${QUARN_UTF8PROC_SOURCE}/utf8proc.c")
target_include_directories(quarn_utf8proc SYSTEM PUBLIC "${QUARN_UTF8PROC_SOURCE}")
target_compile_definitions(quarn_utf8proc PUBLIC UTF8PROC_STATIC)  # no DLL import
target_compile_options(quarn_utf8proc PRIVATE -w)
add_library(PkgConfig::UTF8PROC ALIAS quarn_utf8proc)

# The libpq headers do not depend on the target: the build machine's serve (libpq-fe.h,
# postgres_ext.h, pg_config_ext.h). Only that folder is added, never /usr/include itself.
find_program(QUARN_PG_CONFIG pg_config)
set(_quarn_pg_include "")
if(QUARN_PG_CONFIG)
  execute_process(COMMAND "${QUARN_PG_CONFIG}" --includedir OUTPUT_VARIABLE _quarn_pg_include
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT EXISTS "${_quarn_pg_include}/libpq-fe.h")
  set(_quarn_pg_include /usr/include/postgresql)
endif()
if(NOT EXISTS "${_quarn_pg_include}/libpq-fe.h")
  message(FATAL_ERROR "libpq-fe.h not found (pg_config --includedir, /usr/include/postgresql): "
                      "install libpq-dev")
endif()
set(LIBPQ_INCLUDE_DIRS "${_quarn_pg_include}")
