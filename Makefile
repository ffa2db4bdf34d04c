# Two commands matter: `make run` and `make test`. Everything else is a helper for them.
SHELL := /bin/bash
ARGS ?=
JOBS ?= $(shell nproc)

# Debian packages the build and the tests need. Only the missing ones are installed, so a
# ready machine starts at once. nodejs and npm run the MCP servers the tests talk to (installed
# by tests/support/mcp_servers/install.sh, pinned). xvfb and xclip give the clipboard tests a
# real X clipboard. clang-16 and its sanitizer runtimes build the test trees (see TEST_CXX);
# llvm-16's symbolizer gives a sanitizer report its source lines. A package whose command is
# already on PATH counts as present (a Node.js build from elsewhere brings its own npm).
PACKAGES := g++ clang-16 libclang-rt-16-dev llvm-16 cmake ninja-build pkg-config git make \
            nlohmann-json3-dev libcurl4-openssl-dev zlib1g-dev \
            libgtest-dev libgmock-dev libbenchmark-dev \
            python3 tmux libjpeg-turbo-progs pngcheck ca-certificates time chromium \
            nodejs npm xvfb xclip

# What only the benchmarks need: strace counts the system calls of the idle interactive loop
# (bench/interactive_loop.py).
BENCH_PACKAGES := strace

# The compiler of the sanitizer trees that `make test` and `make tsan` build. clang compiles the
# suite in a quarter of GCC's time (its precompiled headers spare every file the templates they
# hold), so a fresh clone's CI run waits minutes less, and it checks the lock rules the code writes
# down (base/thread_annotations.h); the release binary stays GCC's.
TEST_CXX ?= clang++-16
# How long `make fuzz` runs each fuzz target.
FUZZ_SECONDS ?= 60

.PHONY: run test deps release release-check asan modules tsan bench fuzz clean format

# $(call install-missing,PACKAGES)
define install-missing
@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || command -v $$p >/dev/null || echo $$p; done); \
if [ -n "$$missing" ]; then \
  echo "installing:" $$missing; \
  SUDO=; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
fi
endef

deps:
	$(call install-missing,$(PACKAGES))

# The release tree holds the binary and the benchmarks; the tests are built in build/asan. It is
# the user's own build, so a warning of a compiler we have not seen does not stop it (VESK_WERROR
# stays off); every tree the project's checks build turns warnings into errors.
build/release/build.ninja: | deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

# The binary users run, built as `make run` builds it (the default compiler, optimised) but with
# warnings as errors, so a warning or a break that only the release build meets fails `make test`
# instead of a user's `make run`. A tree of its own: CMake keeps VESK_WERROR in its cache, and
# build/release configured with it would keep it for every later `make run`.
build/release-check/build.ninja: | deps
	cmake -S . -B build/release-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DVESK_WERROR=ON

build/asan/build.ninja: | deps
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=address \
	  -DVESK_WERROR=ON -DCMAKE_CXX_COMPILER=$(TEST_CXX)

# The module check: each folder of src/ linked as a shared library against only the modules below
# it. Unoptimised, without sanitizers or debug information: it only has to link.
build/modules/build.ninja: | deps
	cmake -S . -B build/modules -G Ninja -DCMAKE_BUILD_TYPE= -DBUILD_TESTING=OFF \
	  -DVESK_CHECK_MODULES=ON -DVESK_WERROR=ON -DCMAKE_CXX_COMPILER=$(TEST_CXX)

build/tsan/build.ninja: | deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=thread \
	  -DVESK_WERROR=ON -DCMAKE_CXX_COMPILER=$(TEST_CXX)

release: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS)

release-check: deps build/release-check/build.ninja
	cmake --build build/release-check -j $(JOBS) --target vesk
	./build/release-check/vesk --version

asan: deps build/asan/build.ninja
	cmake --build build/asan -j $(JOBS)

modules: deps build/modules/build.ninja
	cmake --build build/modules -j $(JOBS) --target modules

tsan: deps build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && ctest -L threads --output-on-failure -j $(JOBS)

# Only the binary: a newcomer's first `make run` waits for no test or benchmark.
run: deps build/release/build.ninja
	cmake --build build/release -j $(JOBS) --target vesk
	./build/release/vesk $(ARGS)

# The module check comes first: it fails in a minute where the test build takes several. The
# release binary is checked beside the test build, which leaves it time to finish.
test: modules
	$(MAKE) --no-print-directory -j 2 asan release-check
	cd build/asan && ctest --output-on-failure -j $(JOBS)

# bench_startup is started by bench/startup.sh, with the binary to measure.
bench: deps build/release/build.ninja
	$(call install-missing,$(BENCH_PACKAGES))
	cmake --build build/release -j $(JOBS) --target vesk benchmarks
	@for b in build/release/bench_*; do [ "$${b##*/}" = bench_startup ] || { [ -x "$$b" ] && "$$b"; }; done; \
	for s in bench/*.sh; do [ -f "$$s" ] && bash "$$s" build/release/vesk; done; true

# Builds every libFuzzer target (fuzz/<name>_fuzz.cpp) and runs each for FUZZ_SECONDS on a working
# copy of its seeds (fuzz/seeds/<name>/); fails on a crash, a leak or a timeout. See fuzz/run.sh.
build/fuzz/build.ninja: | deps
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DVESK_FUZZ=ON \
	  -DVESK_WERROR=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target fuzz_all
	bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS) $(JOBS)

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null | xargs clang-format -i

clean:
	rm -rf build
