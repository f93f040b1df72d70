# Kwentra uploader: build, tests and demo on Debian 12.
BUILD ?= build
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
PACKAGES := $(shell grep -v '^\#' deps.txt)
export QT_QPA_PLATFORM ?= $(if $(DISPLAY)$(WAYLAND_DISPLAY),,offscreen)

.PHONY: all deps build check demo bench clean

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

# The main job end to end: FTP fixture, unattended run, remote tree, 7z t.
demo: deps
	$(MAKE) $(BUILD)/build.ninja
	cmake --build $(BUILD) --target kwupload kwshot
	tools/demo.sh $(BUILD)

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
	rm -rf $(BUILD)
