# Thin wrapper over CMake: `make`, `make test`, `make demo`.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build test demo bench install clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	bash scripts/demo.sh "$(abspath $(BUILD))"

bench: build
	python3 bench/run_bench.py $(BUILD)/zandrel

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

install: build
	install -d $(DESTDIR)$(PREFIX)/bin
	install -m 755 $(BUILD)/zandrel $(BUILD)/zandrel-dir $(DESTDIR)$(PREFIX)/bin/

clean:
	rm -rf $(BUILD)
