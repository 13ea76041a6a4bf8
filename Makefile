# Shorthands for the CMake presets. Each target installs the packages that it lacks.
# JOBS limits the parallel jobs of builds and tests: make JOBS=4 test.

JOBS ?= $(shell nproc)
SOURCES = $(shell find platform tarvik standin tests bench -name '*.cpp' -o -name '*.h')

.PHONY: release asan fuzz test soak demo bench lint format packages clean
# The builds are parallel in themselves.
.NOTPARALLEL:

release asan fuzz: packages
	cmake --preset $@ --log-level=WARNING
	cmake --build --preset $@ --parallel $(JOBS)

# Each preset's run ends with the reasons of the tests that it skipped.
test: release asan fuzz
	JOBS=$(JOBS) scripts/test release
	JOBS=$(JOBS) scripts/test asan
	JOBS=$(JOBS) scripts/test fuzz

# Drawn stories with one failure each, on every card: make soak MINUTES=30, or make soak SEEDS=5000. It prints the
# seed of every story that failed, with the command that tells it again.
soak: release
	tests/support/soak --jobs $(JOBS) $(if $(MINUTES),--minutes $(MINUTES)) $(if $(SEEDS),--seeds $(SEEDS)) \
		$(if $(FIRST),--first $(FIRST))

demo: release
	scripts/demo

bench: release
	build/release/bin/tarvik-bench

lint: release fuzz
	clang-format --dry-run --Werror $(SOURCES)
	JOBS=$(JOBS) scripts/tidy

format: packages
	clang-format -i $(SOURCES)

packages:
	@scripts/install-packages

clean:
	rm -rf build
