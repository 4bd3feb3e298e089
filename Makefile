# The two commands of the README: `make run` and `make test`. Each installs
# what is missing, configures and builds as needed.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps frontend configure build run test bench clean

all: build

deps:
	bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: $(BUILD)/CMakeCache.txt

# The web front end, built into frontend/dist before the program embeds it.
frontend: deps
	@if [ -f frontend/package.json ]; then cd frontend && npx vite build; fi

build: deps frontend configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  xvfb-run -a $(BUILD)/mervoline; \
	else \
	  $(BUILD)/mervoline; \
	fi

test: build
	@if [ -f frontend/package.json ]; then cd frontend && npx vitest run; fi
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bash bench/run-all

clean:
	rm -rf $(BUILD)
