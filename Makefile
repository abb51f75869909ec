# Thin front end over CMake. `make demo` and `make test` are the whole set-up.

PACKAGES := cmake make g++ libexpat1-dev libgtest-dev libbenchmark-dev libpng-dev libinsighttoolkit5-dev \
  pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-venv python3-setuptools python3-wheel python3-pip python3-skimage
JOBS ?= $(shell nproc)
RELEASE := build/release
TEST := build/test
BENCH := build/bench
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: all deps build test test-large demo bench fuzz clean

all: build

# Installs missing Debian packages when run as root; otherwise prints the
# exact command and stops.
deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	  else \
	    echo "Missing packages. Run: sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

# The worker and its tools only: the tests and benchmarks have trees of their own.
build: deps
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DVOLSEG_TESTS=OFF -DVOLSEG_BENCH=OFF
	cmake --build $(RELEASE) -j $(JOBS)

$(TEST)/CMakeCache.txt: deps
	cmake -S . -B $(TEST) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVOLSEG_SANITIZE=ON -DVOLSEG_BENCH=OFF

test: $(TEST)/CMakeCache.txt
	cmake --build $(TEST) -j $(JOBS)
	cd $(TEST) && ctest -LE large --output-on-failure -j $(JOBS) --timeout 600

test-large: $(TEST)/CMakeCache.txt
	cmake --build $(TEST) -j $(JOBS)
	cd $(TEST) && ctest -L large --output-on-failure --timeout 3600

demo: build
	tools/demo.sh $(RELEASE)

# Each libFuzzer target for FUZZ_SECONDS, in a clang tree of its own. New
# inputs go to build/fuzz/corpus/; an input that breaks a target is written
# to build/fuzz/ and belongs, minimized, in fuzz/corpus/<target>/.
fuzz: PACKAGES += clang libfuzzer-14-dev
fuzz: deps
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DVOLSEG_FUZZ=ON -DVOLSEG_BENCH=OFF -DVOLSEG_PYTHON=OFF
	cmake --build $(FUZZ) -j $(JOBS)
	fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DVOLSEG_TESTS=OFF -DVOLSEG_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS)
	@for b in $(BENCH)/bench/bench_*; do echo "== $$b"; $$b; done
	@echo "== bench/python_multiotsu.py"; PYTHONPATH=$(BENCH)/python /usr/bin/python3 bench/python_multiotsu.py

clean:
	rm -rf build demo
