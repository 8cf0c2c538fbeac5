# The two contract commands: `make test` and `make demo`. Each installs what is
# missing on a fresh Debian machine, configures, builds and runs.
BUILD     ?= build
JOBS      ?= $(shell nproc)
SANITIZE  ?=
BUILD_TYPE ?= RelWithDebInfo

PACKAGES := build-essential cmake pkg-config qt6-base-dev libgl-dev libsqlite3-dev \
            libpugixml-dev nlohmann-json3-dev unixodbc-dev libsqliteodbc \
            libgtest-dev libgmock-dev libbenchmark-dev fonts-wqy-microhei g++-multilib tdsodbc freetds-bin \
            g++-mingw-w64-i686 xvfb xauth

CMAKE_FLAGS := -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQV_WERROR=ON
ifneq ($(SANITIZE),)
CMAKE_FLAGS += -DQV_SANITIZE=$(SANITIZE)
BUILD := $(BUILD)-san
endif

.PHONY: all deps configure build test demo gui bench screenshots package fuzz clean

# Only `make fuzz` needs clang (libFuzzer is part of its runtime package).
FUZZ_PACKAGES := clang libclang-rt-14-dev
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME  ?= 20
FUZZ_RUNS  ?= -1

all: build

deps:
	@missing=""; for p in $(PACKAGES) $(EXTRA_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Under the sanitizers an undefined-behaviour report fails its test too; leaks
# inside system libraries (tests/lsan.supp) are not ours to fix.
test: build
	cd $(BUILD) && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp QT_QPA_PLATFORM=offscreen QV_REQUIRE_XVFB=1 \
	  ctest --output-on-failure -j$(JOBS)

demo: build
	QT_QPA_PLATFORM=$${QT_QPA_PLATFORM:-offscreen} $(BUILD)/hostsim/qvhost demo --out $(BUILD)/demo

# The doctor station, for a person at a display; its demo database stays in $(BUILD)/gui
# until its reset button makes a fresh one.
gui: build
	$(BUILD)/hostsim/qvhost gui --work $(BUILD)/gui

# The table on the terminal, the same results as JSON in $(BUILD)/bench/results.json.
bench: build
	$(BUILD)/bench/bench_qv --benchmark_out=$(BUILD)/bench/results.json --benchmark_out_format=json

# The gallery (docs/gallery/): runs the demo, then copies one screenshot of each window.
screenshots: demo
	docs/gallery/update.sh $(BUILD)/demo/screenshots docs/gallery

# The Debian package of what `cmake --install` lays out, in $(BUILD)/.
package: build
	cd $(BUILD) && cpack -G DEB

# Each fuzz target runs FUZZ_TIME seconds (or until FUZZ_RUNS inputs, when set) from its
# seed corpus (fuzz/corpus/<target>); new inputs land in $(FUZZ_BUILD)/corpus, a crash's
# input in $(FUZZ_BUILD)/crashes.
fuzz:
	$(MAKE) deps EXTRA_PACKAGES="$(FUZZ_PACKAGES)"
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQV_WERROR=ON \
	  -DQV_FUZZ=ON -DQV_SANITIZE=address,undefined
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_all
	@mkdir -p $(FUZZ_BUILD)/crashes
	@set -e; for t in $$(cd fuzz/corpus && ls); do \
	  echo "== $$t"; mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(FUZZ_BUILD)/fuzz/$$t -max_total_time=$(FUZZ_TIME) -runs=$(FUZZ_RUNS) \
	    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- \
	    $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t; \
	done

clean:
	rm -rf build build-san build-fuzz
