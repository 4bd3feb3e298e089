# The two commands of the README: `make run` and `make test`. Each installs
# what is missing (`sudo` only for missing Debian packages when not run as
# root), configures and builds as needed: `make run` only what it runs (the
# front end, the desktop program, the console tools and their resources),
# `make test` everything (the test programs and the benchmarks too).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps frontend configure build build-run run test format format-check bench steady screenshots clean

# What `make run` builds: the programs a user starts and the resources
# beside them (the vector extension, the PDF driver, the agents' links).
RUN_TARGETS = mervoline mvl-index mvl-search mvl-graph mvl-invoke mvl_resources

all: build

deps:
	bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

# Flags given to make reach a build folder that was configured before, too.
configure: $(BUILD)/CMakeCache.txt
	@if [ -n "$(strip $(CMAKE_FLAGS))" ]; then cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null; fi

# The web front end into frontend/dist. The build runs the same step itself
# (cmake/Frontend.cmake), beside the compiles; this target is for a front
# end without the program.
FRONTEND_SOURCES := $(filter-out %.test.ts,$(shell find frontend/src frontend/public frontend/scripts -type f 2>/dev/null)) \
  $(wildcard frontend/*.html frontend/*.json frontend/vite.config.ts i18n/*.json)

frontend: frontend/dist/index.html

frontend/dist/index.html: $(FRONTEND_SOURCES) | deps
	@if [ -f frontend/package.json ]; then cd frontend && npx vite build; fi

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

build-run: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS)

run: build-run
	@if [ "$$(id -u)" = 0 ]; then \
	  echo "note: running as root: the desktop program and the agents it starts run as root too"; \
	fi
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  xvfb-run -a $(BUILD)/mervoline; \
	else \
	  $(BUILD)/mervoline; \
	fi

test: build format-check
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent typecheck && npm run --silent lint && npx vitest run; fi
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The formatters: C++ by .clang-format, the front end by prettier
# (frontend/.prettierrc.json). `make format` rewrites, the test checks.
CXX_SOURCES = $(shell find src tests tools bench \( -name '*.cpp' -o -name '*.h' \) -not -path 'tests/fixtures/*')

format: deps
	clang-format -i $(CXX_SOURCES)
	cd frontend && npx prettier --write --log-level warn .

format-check: deps
	@clang-format --dry-run --Werror $(CXX_SOURCES)
	@cd frontend && npx prettier --check --log-level warn .

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	bash bench/run-all

# Thirty minutes of steady work on the desktop program, then three idle
# minutes: it and every web process must live, and their memory come back
# (bench/steady_work.py). Not part of `make bench`, which runs it only with
# MVL_STEADY_MINUTES set.
steady: build
	bash bench/steady_work.sh $(BUILD)/mervoline 30 3

# PNGs of the dashboard's views in English and Polish, on the fixture
# workspace, into $(BUILD)/screenshots.
screenshots: build
	bash tests/e2e/screenshots.sh $(BUILD)/mervoline $(BUILD)/screenshots

clean:
	rm -rf $(BUILD)
