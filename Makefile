# Orrindale: top-level commands.
#   make deps   install the Debian packages the build and tests need
#   make test   deps, configure, build (sanitizers on) and run every test
#   make bench  Release build of the benchmarks under bench/
#   make fuzz   build the libFuzzer targets with clang
#   make fuzz-short  build only the libFuzzer targets and run each on its seeds for a while
#   make run    build and start the designer

PACKAGES := cmake ninja-build g++ clang libclang-rt-14-dev pkg-config \
	qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql \
	libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libssl-dev libxlsxwriter-dev \
	fonts-dejavu-core python3 python3-cryptography python3-cryptography-vectors \
	python3-pil qt6-serialport-dev libxml2-utils python3-openpyxl libpcre2-dev libfontconfig-dev \
	postgresql sqlite3 locales

JOBS ?= $(shell nproc)
TEST_DIR := build/test
RELEASE_DIR := build/release
FUZZ_DIR := build/fuzz
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# A compiler cache speeds up rebuilds where one is installed; CI builds without it.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

.PHONY: deps test build bench fuzz fuzz-short run install clean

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
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORDL_SANITIZE=ON $(LAUNCHER)

build: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

# The sanitizer runtime of this compiler misreads a thread-local block of a loaded library
# as an old C library's header when the block happens to start 16 bytes into a page, and
# the leak checker then dies at exit reading through it ("Tracer caught signal 11"); the
# blocks are ordinary heap memory the checker scans anyway, so their interception is off.
test: build
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORDL_TESTS=OFF -DORDL_BENCH=ON $(LAUNCHER)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

FUZZ_CONFIGURE = CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORDL_FUZZ=ON -DORDL_TESTS=ON

fuzz: deps
	$(FUZZ_CONFIGURE)
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# A short pass of every fuzz target (FUZZ_SECONDS each, on a corpus of its own under build/fuzz
# that starts from the target's seeds/, in a working folder of its own there for whatever the
# code under test writes), as CI runs it after the tests. Only the fuzz targets
# and the libraries they link are built. Each target runs to the end whatever another found;
# the pass fails when any of them failed, naming them, with the failing input under
# build/fuzz/artifacts/.
FUZZ_SECONDS ?= 20
# One seed for the random choices, so that a pass that failed can be run again as it ran.
FUZZ_SEED ?= 1
FUZZ_TARGETS = $(shell sed -n 's/.*ordl_add_fuzzer.NAME \([a-z0-9_]*\).*/\1/p' tests/fuzz/*/CMakeLists.txt)

fuzz-short: deps
	$(FUZZ_CONFIGURE)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(FUZZ_TARGETS)
	@mkdir -p $(FUZZ_DIR)/artifacts; failed=; \
	for list in tests/fuzz/*/CMakeLists.txt; do \
	  dir=$$(dirname $$list); \
	  for name in $$(sed -n 's/.*ordl_add_fuzzer.NAME \([a-z0-9_]*\).*/\1/p' $$list); do \
	    out=$(CURDIR)/$(FUZZ_DIR); corpus=$$out/corpus/$$name; work=$$out/work/$$name; \
	    mkdir -p $$corpus $$work; \
	    echo "== $$name ($(FUZZ_SECONDS) s)"; \
	    ( cd $$work && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/fuzz/lsan.supp \
	      QT_QPA_PLATFORM=offscreen $$out/fuzz/$$name -max_total_time=$(FUZZ_SECONDS) -seed=$(FUZZ_SEED) \
	      -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
	      -artifact_prefix=$$out/artifacts/$$name- \
	      $$corpus $$(ls -d $(CURDIR)/$$dir/seeds 2>/dev/null) ) > $$out/$$name.log 2>&1 \
	      || { failed="$$failed $$name"; tail -40 $$out/$$name.log; }; \
	    grep -h '^stat::number_of_executed_units\|^Done' $$out/$$name.log | tail -1; \
	  done; \
	done; \
	if [ -n "$$failed" ]; then echo "Fuzz targets that failed:$$failed"; exit 1; fi

RUN_DIR := build/run
PREFIX ?= $(HOME)/.local
XDG_DATA ?= $(HOME)/.local/share

$(RUN_DIR)/build.ninja:
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORDL_TESTS=OFF $(LAUNCHER)

# The handheld software installer beside the program registers itself as the one the device
# dialogs start (a per-user setting), then the program starts.
run: deps $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) --target ORDL -j $(JOBS)
	$(RUN_DIR)/bin/handheld-installer --register
	$(RUN_DIR)/bin/ORDL

# The program folder as `make run` builds it (the program, the plug-in objects and their pictures,
# the handheld installer and MobileSetup/, the help pages and example projects) and the libraries
# under PREFIX, the installed installer registered, and the desktop's view of the four file types
# (shared-mime-info), of the program (.desktop file) and its icon (hicolor theme) under XDG_DATA.
install: deps $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) --target ORDL -j $(JOBS)
	cmake -DBUILD_DIR=$(RUN_DIR) -DPREFIX=$(PREFIX) -P cmake/InstallProgram.cmake
	$(PREFIX)/bin/handheld-installer --register
	cmake -DSOURCE_DIR=$(CURDIR) -DBUILD_DIR=$(RUN_DIR) -DBINDIR=$(PREFIX)/bin -DXDG_DATA=$(XDG_DATA) \
	  -P cmake/InstallDesktop.cmake
	-update-mime-database $(XDG_DATA)/mime
	-update-desktop-database $(XDG_DATA)/applications
	-gtk-update-icon-cache -q -t $(XDG_DATA)/icons/hicolor

clean:
	rm -rf build
