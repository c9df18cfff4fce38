# Thin front end over the CMake presets. `make demo` runs the main tool's default job; `make test`
# builds and runs every test. Both install the packages they need first when they are missing:
# the demo only the compiler, CMake, pkg-config, zlib, libdeflate and valgrind (for its header),
# the tests also the test and sanitizer packages.
JOBS ?= $(shell nproc)
# The recursive makes of the CMake build say nothing of the folders they enter.
MAKEFLAGS += --no-print-directory

.PHONY: deps demo-deps demo test asan tsan arm64 package bench docs clean

deps:
	@bash scripts/install-deps.sh

demo-deps:
	@bash scripts/install-deps.sh --demo

demo: demo-deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target xvtool
	./build/release/tools/xvtool raster --out build/release/mandelbrot.bmp

test: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	ctest --preset release
	@bash scripts/skip-reasons.sh build/release

asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan
	@bash scripts/skip-reasons.sh build/asan

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan
	@bash scripts/skip-reasons.sh build/tsan

# Cross-builds for arm64 (build/arm64) and runs every test under qemu-user.
arm64:
	JOBS=$(JOBS) bash scripts/ci-arm64.sh

# Debian packages (libxvbase0, libxvbase-dev, xvbase-tools) in build/package/packages, built by
# CPack with Debian's hardening flags; dpkg-shlibdeps (dpkg-dev) computes their dependencies.
package:
	@bash scripts/install-deps.sh --demo dpkg-dev
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	  LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" cmake --preset package >/dev/null
	cmake --build --preset package -j $(JOBS)
	rm -rf build/package/packages
	cd build/package && cpack
	@ls build/package/packages/*.deb

# Installs the benchmark packages, runs every benchmark in Release mode and writes bench/RESULTS.md.
bench: deps
	bash scripts/bench.sh

# The API reference from the public headers (doxygen, installed when missing): build/docs/html.
docs:
	@bash scripts/docs.sh

clean:
	rm -rf build
