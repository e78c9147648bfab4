# The two everyday commands are `make run` and `make test`.
BUILD ?= build
SAN_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
# A compiler cache, where one is installed, makes rebuilds in any clone of the tree cheap.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
export CCACHE_BASEDIR ?= $(CURDIR)
export CMAKE_CXX_COMPILER_LAUNCHER ?= $(CCACHE)
export CMAKE_C_COMPILER_LAUNCHER ?= $(CCACHE)
endif

.PHONY: all deps build run test install deb sanitize bench fuzz format clean

all: build

deps:
	@scripts/install-deps test

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Only the window is built: the tests and benchmarks wait for `make test` and `make bench`.
run: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target csvrotate
	@scripts/run-window $(BUILD)/csvrotate

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

deb: build
	@scripts/install-deps deb
	@cd $(BUILD) && cpack -G DEB

sanitize: deps
	@cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCSVROTATE_SANITIZE=ON >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	@scripts/install-deps test bench
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target csvrotate-bench csvrotate-cli csvrotate-gen csvrotate-edit-bench
	@$(BUILD)/csvrotate-bench
	@bench/compare $(BUILD)
	@bench/limits $(BUILD)
	@$(BUILD)/csvrotate-edit-bench

fuzz:
	@scripts/install-deps test fuzz
	@fuzz/run $${FUZZ_SECONDS:-60}

format:
	@find src tests bench fuzz -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz
