# Precompiled headers: nlohmann's JSON header dominates the compile time of
# nearly every translation unit, so each target precompiles it once.
option(BW_PCH "Precompile the JSON and standard library headers" ON)

function(bw_precompile target)
  if(NOT BW_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <nlohmann/json.hpp> ${ARGN})
  # clang writes the time into a precompiled header unless told not to, so
  # each new one would miss the compiler cache for every unit that uses it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# The test executables also precompile GoogleTest. GCC 12 then reports false
# -Warray-bounds, -Wstringop-overflow and -Wstringop-overread warnings inside
# std::string's operator+ (GCC bug 105651) in a few test bodies; they are
# switched off for tests alone.
function(bw_precompile_tests target)
  bw_precompile(${target} <gtest/gtest.h> ${ARGN})
  if(BW_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
      -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# The desktop's sources and its larger test programs parse the same Qt
# headers in nearly every unit.
set(BW_QT_PCH_HEADERS <QObject> <QString> <QVariant> <QPointer> <QGuiApplication>
  <QQuickItem> <QQuickWindow>)
