# Orrindale: top-level commands.
#   make deps   install the Debian packages the build and tests need
#   make test   deps, configure, build (sanitizers on) and run every test
#   make bench  Release build of the benchmarks under bench/
#   make fuzz   build the libFuzzer targets with clang
#   make run    build and start the designer

PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev pkg-config \
	qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql \
	libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libssl-dev libxlsxwriter-dev \
	fonts-dejavu-core python3 python3-cryptography python3-cryptography-vectors

JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
FUZZ_DIR := build/fuzz
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps test build bench fuzz run clean

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

$(TEST_DIR)/build.ninja:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORDL_SANITIZE=ON

build: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDL_TESTS=OFF -DORDL_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DORDL_FUZZ=ON -DORDL_TESTS=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)

run: deps
	@echo "The designer is not built yet."; exit 1

clean:
	rm -rf build
