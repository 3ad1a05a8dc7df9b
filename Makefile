# Two commands for a fresh machine: `make demo` and `make test`. JOBS sets how
# many compilers (and tests) run at once.
BUILD_DIR ?= build
ASAN_BUILD_DIR ?= build-asan
BENCH_BUILD_DIR ?= build-bench
FUZZ_BUILD_DIR ?= build-fuzz
TSAN_BUILD_DIR ?= build-tsan
CLANG_BUILD_DIR ?= build-clang
DEMO_BUILD_DIR ?= build-demo
# The public half of the test service key: the demo build alone trusts it.
DEMO_SERVICE_KEY := 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# MAX_LOAD=N: a build starts no further compiler while the load average is
# above N (ninja -l), so that it takes only what other work leaves idle.
MAX_LOAD ?=
NINJA_ARGS = $(if $(MAX_LOAD),-- -l $(MAX_LOAD))
CMAKE_FLAGS ?=
# Every configure and build of a tree runs under that tree's lock: a second
# target on the same tree waits for the first (scripts/tree-lock.sh).
IN_TREE = bash scripts/tree-lock.sh

.PHONY: deps configure build build-app test asan-test tsan-test run demo-build demo demo-sealed demo-upgrade road-screenshots bench bench-configure bench-build fuzz-configure fuzz-build fuzz fuzz-replay clang-build check-layers check-callers clean

deps:
	bash scripts/install-deps.sh

configure: deps
	$(IN_TREE) $(BUILD_DIR) cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

# Everything, every test program included.
build: configure
	$(IN_TREE) $(BUILD_DIR) cmake --build $(BUILD_DIR) --parallel $(JOBS) $(NINJA_ARGS)

# Only what `make run` starts: the application and the live feed's resolver
# program placed beside it.
build-app: configure
	$(IN_TREE) $(BUILD_DIR) cmake --build $(BUILD_DIR) --parallel $(JOBS) --target brackenway brackenway-feed-resolver

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --parallel $(JOBS)

# The tests under ASan + UBSan, and in the same tree the fuzz targets built
# as replay programs, each run once on its seed corpus and regression inputs
# (the sanitizers are libFuzzer's; no second build of every layer for it).
asan-test: deps
	# -O1, as the sanitizer's own guidance advises: at -O0 the tests that fill a
	# store to its limits take minutes.
	$(IN_TREE) $(ASAN_BUILD_DIR) cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DBW_SANITIZE=ON \
	  -DBW_FUZZ_REPLAY=ON $(CMAKE_FLAGS)
	$(IN_TREE) $(ASAN_BUILD_DIR) cmake --build $(ASAN_BUILD_DIR) --parallel $(JOBS) $(NINJA_ARGS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD_DIR) --output-on-failure --parallel $(JOBS)
	bash scripts/fuzz.sh replay $(ASAN_BUILD_DIR)

# The desktop application, on the desktop's own display. A build without
# -DBW_SERVICE_VERIFICATION_KEY (pass it in CMAKE_FLAGS) starts no worker.
# RUN_ARGS=--check starts it headless on a copy with folders of its own, and
# stops once the window tells what it can do (CI's check of this target).
RUN_ARGS ?=
run: build-app
	bash scripts/run-app.sh $(BUILD_DIR) $(RUN_ARGS)

# The demonstrations' one build: the application configured with the test
# service key, the demo's fakes and the sealed-history seeder, in its own
# build directory. Never what `make run` starts.
demo-build: deps
	$(IN_TREE) $(DEMO_BUILD_DIR) cmake -S . -B $(DEMO_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBW_DEMO=ON \
	  -DBW_SERVICE_VERIFICATION_KEY=$(DEMO_SERVICE_KEY) $(CMAKE_FLAGS)
	$(IN_TREE) $(DEMO_BUILD_DIR) cmake --build $(DEMO_BUILD_DIR) --parallel $(JOBS) --target brackenway bw_demo_server bw_sealed_history_seeder \
	  bw_earlier_profile_seeder

# A demonstration against a fake marketplace and a fake maker's service on
# 127.0.0.1; the window's title says so. DEMO_ARGS=--check starts it
# headless and stops once an owner's first steps have worked (CI's check).
DEMO_ARGS ?=
demo: demo-build
	bash scripts/run-demo.sh $(DEMO_BUILD_DIR) $(DEMO_ARGS)

# The same demonstration on a profile whose price history already holds
# sealed segments, for trying Settings' Remove old price history, Restore
# and Set aside: its own folder, build-demo/demo-sealed, made on the first
# run and kept by the next (delete it to start afresh).
demo-sealed: demo-build
	bash scripts/run-demo.sh $(DEMO_BUILD_DIR) --sealed-history $(DEMO_ARGS)

# The same demonstration starting on a profile as an earlier version kept
# it, for trying Settings' Copy and upgrade and signing in right after it:
# its own folder, build-demo/demo-upgrade, laid out on the first run and
# kept by the next (delete it to start afresh).
demo-upgrade: demo-build
	bash scripts/run-demo.sh $(DEMO_BUILD_DIR) --earlier-profile $(DEMO_ARGS)

# The pictures of docs/road, taken by the demo road test under Xvfb.
road-screenshots: configure
	JOBS=$(JOBS) bash scripts/road-screenshots.sh $(BUILD_DIR)

bench-configure: deps
	$(IN_TREE) $(BENCH_BUILD_DIR) cmake -S . -B $(BENCH_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBW_BUILD_TESTS=OFF -DBW_BUILD_BENCH=ON $(CMAKE_FLAGS)

bench-build: bench-configure
	$(IN_TREE) $(BENCH_BUILD_DIR) cmake --build $(BENCH_BUILD_DIR) --parallel $(JOBS)

# Every benchmark program, each once (scripts/bench.sh lists them).
bench: bench-build
	bash scripts/bench.sh $(BENCH_BUILD_DIR)

# The libFuzzer targets (clang, ASan + UBSan); see fuzz/CMakeLists.txt.
fuzz-configure: deps
	$(IN_TREE) $(FUZZ_BUILD_DIR) cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DBW_FUZZ=ON -DBW_BUILD_TESTS=OFF $(FUZZ_CMAKE_FLAGS)

# The fuzz targets and what they link (targets.txt lists them), nothing
# else of the tree.
fuzz-build: fuzz-configure
	$(IN_TREE) $(FUZZ_BUILD_DIR) cmake --build $(FUZZ_BUILD_DIR) --parallel $(JOBS) \
	  --target $$(sed 's/^/bw_fuzz_/' $(FUZZ_BUILD_DIR)/fuzz/targets.txt) $(NINJA_ARGS)

# Each target fuzzes for FUZZ_SECONDS, starting from its seeds.
fuzz: fuzz-build
	bash scripts/fuzz.sh run $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

# Only the seed corpora and the regression inputs, each run once, under
# libFuzzer (`make asan-test` replays them too, from its GCC build).
fuzz-replay: fuzz-build
	bash scripts/fuzz.sh replay $(FUZZ_BUILD_DIR)

# The tests that use threads, under ThreadSanitizer (scripts/tsan-tests.sh
# names them); only their test programs are built.
tsan-test: deps
	$(IN_TREE) $(TSAN_BUILD_DIR) cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBW_TSAN=ON $(CMAKE_FLAGS)
	$(IN_TREE) $(TSAN_BUILD_DIR) cmake --build $(TSAN_BUILD_DIR) --parallel $(JOBS) --target bw_core_tests bw_platform_tests bw_client_tests bw_profile_thread_tests bw_app_tests \
	  $(NINJA_ARGS)
	bash scripts/tsan-tests.sh $(TSAN_BUILD_DIR)

# Everything the ordinary tree builds (the desktop, every test program and
# benchmark), compiled by clang 14 as a unity build: the sources compile with
# both compilers. Nothing of it is run (the fuzz tree runs clang's build), so
# it is not optimised, which saves most of its compile time; NDEBUG as in the other
# trees, so that it compiles the same code.
clang-build: deps
	$(IN_TREE) $(CLANG_BUILD_DIR) cmake -S . -B $(CLANG_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -DNDEBUG" \
	  -DCMAKE_CXX_COMPILER=clang++ -DBW_BUILD_BENCH=ON -DBW_UNITY_BUILD=ON $(CMAKE_FLAGS)
	$(IN_TREE) $(CLANG_BUILD_DIR) cmake --build $(CLANG_BUILD_DIR) --parallel $(JOBS) $(NINJA_ARGS)

# Fails when a layer includes a later layer, a folder a later folder of its
# layer's order, a window file any lower layer but app/interfaces/, or when
# README.md's layout table misses a folder.
check-layers:
	python3 scripts/check_layers.py

# Product functions that no product source calls; CALLERS_FLAGS=--report-only
# prints them without failing.
CALLERS_FLAGS ?=
check-callers:
	python3 scripts/list_uncalled.py --summary $(CALLERS_FLAGS)

clean:
	rm -rf $(BUILD_DIR) $(DEMO_BUILD_DIR) $(ASAN_BUILD_DIR) $(BENCH_BUILD_DIR) $(FUZZ_BUILD_DIR) $(TSAN_BUILD_DIR) $(CLANG_BUILD_DIR)
