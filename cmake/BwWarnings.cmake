# Shared compile settings for every target of the project.
add_library(bw_compile_options INTERFACE)
target_compile_options(bw_compile_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(BW_WERROR)
  target_compile_options(bw_compile_options INTERFACE -Werror)
endif()
if(BW_SANITIZE)
  target_compile_options(bw_compile_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(bw_compile_options INTERFACE -fsanitize=address,undefined)
  # GCC 12's flow analysis is confused by the sanitizer's instrumentation
  # once optimisation is on and reports std::optional members as maybe
  # uninitialised; the ordinary build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(bw_compile_options INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()
# ThreadSanitizer for the tests that use threads (memos, the named-mutex
# table, the transport); it cannot share a build with ASan.
option(BW_TSAN "Build with ThreadSanitizer" OFF)
if(BW_TSAN)
  if(BW_SANITIZE OR BW_FUZZ)
    message(FATAL_ERROR "BW_TSAN cannot be combined with BW_SANITIZE or BW_FUZZ")
  endif()
  target_compile_options(bw_compile_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(bw_compile_options INTERFACE -fsanitize=thread)
endif()
# The fuzz build: every library is instrumented for libFuzzer's coverage and
# checked by ASan and UBSan; the targets themselves link -fsanitize=fuzzer.
if(BW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BW_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  target_compile_options(bw_compile_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(bw_compile_options INTERFACE -fsanitize=address,undefined)
endif()
# Line tables only (-g1): all that a sanitizer's report or a failed test's
# stack needs (functions, files and lines), at about half the compile time
# of full debug information with this project's templates. CI builds with
# it; leave it off to step through code with its variables in a debugger.
option(BW_LINE_TABLES_ONLY "Debug information as line tables only (-g1)" OFF)
if(BW_LINE_TABLES_ONLY)
  target_compile_options(bw_compile_options INTERFACE -g1)
endif()
# Compressed debug sections: every test program links all the layers below
# it, and uncompressed debug information fills gigabytes per build folder.
option(BW_COMPRESS_DEBUG "Compress the debug sections of objects and programs" ON)
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-gz BW_HAVE_COMPRESSED_DEBUG)
if(BW_COMPRESS_DEBUG AND BW_HAVE_COMPRESSED_DEBUG)
  target_compile_options(bw_compile_options INTERFACE -gz)
  target_link_options(bw_compile_options INTERFACE -gz)
endif()
# LLVM's linker: each test program links every layer below it, and lld links
# the largest of them in about a tenth of GNU ld's time. Off, or where the
# compiler cannot use it, the system's linker links.
option(BW_LLD "Link with lld" ON)
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld BW_HAVE_LLD)
if(BW_LLD AND BW_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
