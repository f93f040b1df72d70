# Kwentra uploader: build, tests and demo on Debian 12.
BUILD ?= build
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PACKAGES := $(shell grep -v '^\#' deps.txt)
export QT_QPA_PLATFORM ?= $(if $(DISPLAY)$(WAYLAND_DISPLAY),,offscreen)

.PHONY: all deps build check sanitize demo bench package clean

all: build

# Installs the Debian packages of deps.txt that are missing.
deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/build.ninja
	cmake --build $(BUILD)

check: deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure --timeout 900 -j2

# The whole suite again in a separate AddressSanitizer + UndefinedBehaviorSanitizer
# build (not part of check). CTEST_ARGS narrows it, e.g. CTEST_ARGS='-L unit'.
# intercept_tls_get_addr=0: GCC 12's leak checker crashes at exit in a process
# that has loaded the Firebird client library (the interception of
# __tls_get_addr trips over the library's thread-local storage); without the
# interception the leak check runs to the end and still reports leaks.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
CTEST_ARGS ?=

sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD)
	cd $(SANITIZE_BUILD) && \
	  ASAN_OPTIONS=intercept_tls_get_addr=0:detect_leaks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure --timeout 1800 -j2 $(CTEST_ARGS)

# The main job end to end: FTP fixture, unattended run, remote tree, 7z t.
demo: deps
	$(MAKE) $(BUILD)/build.ninja
	cmake --build $(BUILD) --target kwupload kwshot
	tools/demo.sh $(BUILD)

# The Debian package and a tarball of the same tree (cpack), into $(BUILD):
# kwentra-uploader_<version>_<arch>.deb and kwentra-uploader-<version>-<cpu>.tar.gz.
package: deps
	$(MAKE) $(BUILD)/build.ninja
	cmake --build $(BUILD) --target kwupload kw_package_files
	cd $(BUILD) && cpack

# The benchmarks also measure against vsftpd, which the upload benchmark starts
# itself on a loopback port: the package's own service is not wanted.
BENCH_PACKAGES := vsftpd

bench: deps
	@missing=$$(for p in $(BENCH_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing && \
	  { command -v systemctl >/dev/null && $(SUDO) systemctl disable --now vsftpd 2>/dev/null || true; }; \
	fi
	$(MAKE) build
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
