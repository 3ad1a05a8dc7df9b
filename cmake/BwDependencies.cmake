# Every package here is installed by scripts/install-deps.sh.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto SSL)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
find_package(CURL 7.85 REQUIRED)
find_package(SQLite3 3.40 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd>=1.4)
find_package(Threads REQUIRED)
if(BW_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(BW_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# ccache, when present, serves repeated builds (sanitizer passes, other
# checkouts). Precompiled headers need its time and define sloppiness.
find_program(BW_CCACHE ccache)
if(BW_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${BW_CCACHE})
endif()
