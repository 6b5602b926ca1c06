# The README's two commands: `make demo` and `make test`.
# Each installs missing Debian build dependencies when run as root, then
# configures and builds. `make test SANITIZE=1` uses ASan/UBSan/LSan in its
# own build folder, `make test TSAN=1` ThreadSanitizer in another;
# `make memcheck` runs the suite under valgrind.

SANITIZE ?= 0
TSAN ?= 0
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ifeq ($(SANITIZE)$(TSAN),11)
  $(error SANITIZE=1 and TSAN=1 exclude each other)
endif
ifeq ($(SANITIZE),1)
  BUILD ?= build-sanitize
  CMAKE_ARGS += -DQEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else ifeq ($(TSAN),1)
  BUILD ?= build-tsan
  CMAKE_ARGS += -DQEL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
  BUILD ?= build
  CMAKE_ARGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

DEB_PACKAGES := cmake make g++ pkg-config libxml2-dev libgtest-dev libgmock-dev \
                libreadline-dev libbenchmark-dev procps libyang2-dev \
                python3 python3-pytest python3-distributed

FUZZ_PACKAGES := clang libclang-rt-14-dev
MEMCHECK_PACKAGES := valgrind
FORMAT_PACKAGES := clang-format-14
FUZZ_SECONDS ?= 15

.PHONY: all deps fuzz-deps memcheck-deps format-deps configure build test memcheck demo bench fuzz format format-check clean

all: build

deps fuzz-deps memcheck-deps format-deps:
	@packages="$(or $(if $(filter fuzz-deps,$@),$(FUZZ_PACKAGES)),$(if $(filter memcheck-deps,$@),$(MEMCHECK_PACKAGES)),$(if $(filter format-deps,$@),$(FORMAT_PACKAGES)),$(DEB_PACKAGES))"; missing=""; \
	for p in $$packages; do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    export DEBIAN_FRONTEND=noninteractive; \
	    apt-get update -q && apt-get install -y -q --no-install-recommends $$missing; \
	  else \
	    echo "Missing Debian packages:$$missing (run make as root, or install them)" >&2; exit 1; \
	  fi; \
	fi

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_ARGS) > $(BUILD).configure.log 2>&1 || { cat $(BUILD).configure.log; exit 1; }

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again, every test program under valgrind, in its own build
# folder (valgrind and the sanitizers exclude each other).
memcheck: deps memcheck-deps
	@cmake -S . -B build-memcheck -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_MEMCHECK=ON \
	  > build-memcheck.configure.log 2>&1 || { cat build-memcheck.configure.log; exit 1; }
	cmake --build build-memcheck -j $(JOBS)
	cd build-memcheck && ctest --output-on-failure -j $(JOBS)

# The demo shows the tool alone: the build's own output goes to a log, which
# is printed only when the build fails.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) > $(BUILD).build.log 2>&1 || { cat $(BUILD).build.log; exit 1; }
	@sh examples/demo.sh $(BUILD)

# The benchmarks run a profile-guided Release build (bench/pgo.sh trains it
# with the host tool first).
bench: deps
	sh bench/pgo.sh build-bench $(JOBS)
	sh bench/run.sh build-bench

# A short libFuzzer run of every fuzz target (clang); a crash is kept in fuzz/corpus.
fuzz: deps fuzz-deps
	sh fuzz/run.sh $(FUZZ_SECONDS)

# clang-format (14) with .clang-format over the C and C++ sources: format
# rewrites the files it changes, format-check lists them and fails.
format: format-deps
	sh tools/format.sh --apply

format-check: format-deps
	sh tools/format.sh --check

clean:
	rm -rf build build-sanitize build-tsan build-bench build-fuzz build-memcheck build*.configure.log build*.build.log
