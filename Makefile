# The two set-up commands: `make test` and `make demo`. Each installs what is missing,
# configures, builds, and then runs the tests or the demo.
JOBS    ?= $(shell nproc)
FUZZ_SECONDS ?= 20
# CI treats warnings as errors.
CMAKE_FLAGS ?= $(if $(CI),-DACORD_WERROR=ON)

# `make install [PREFIX=...]` installs the default build; `make package` builds the .deb.
PREFIX  ?= /usr/local

.PHONY: all deps build test test-asan test-tsan demo bench fuzz install package clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake --preset default $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset default -j $(JOBS)

test: build
	ctest --preset default -j $(JOBS)

test-asan: deps
	cmake --preset asan $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	cmake --preset tsan $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

demo: build
	scripts/demo build/default/bin

bench: build
	scripts/bench build/default/bin

fuzz:
	@scripts/install-deps fuzz
	cmake --preset fuzz $(CMAKE_FLAGS) >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	scripts/fuzz build/fuzz/fuzz $(FUZZ_SECONDS)

install: build
	cmake --install build/default --prefix $(PREFIX)

package: build
	cd build/default && cpack -G DEB
	@ls build/default/*.deb

clean:
	rm -rf build
