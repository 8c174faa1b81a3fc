# One entry point for set-up, build, test, run and benchmarks.
# `make run` and `make test` do all set-up by themselves on a fresh Debian 12 machine.
SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c
ROOT := $(CURDIR)
BUILD := $(ROOT)/build
NATIVE := $(BUILD)/native
ARTIFACTS := $(ROOT)/artifacts
JOBS ?= $(shell nproc)
# The loopback port of the service double that the development flavour (`make run`) is built for.
MOXARY_DEV_PORT ?= 47811
export ARTIFACTS MOXARY_DEV_PORT

.PHONY: all deps wasm client native build dev test test-native test-sanitizers test-client test-e2e test-service run run-fresh run-peer contact-sheet test-desktop-journey test-run-restart service web bench fuzz cedar-differential clean

all: build

deps:
	bash scripts/bootstrap.sh

# The security core for the web client (WebAssembly), written into client/security/wasm/.
wasm: deps
	bash scripts/build-wasm.sh

client: wasm
	cd client && npm run build

# Native C++: the security core with its tests, fuzz targets and benchmarks, and the desktop host
# (which embeds client/dist, so it comes after the client build).
native: client
	cmake -S . -B $(NATIVE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(NATIVE) -j $(JOBS)

build: native

# The development flavour: client and host built against the local service double on
# 127.0.0.1:$(MOXARY_DEV_PORT) (build/dev; the production build above keeps the production service).
dev: wasm
	JOBS=$(JOBS) bash scripts/dev-build.sh

# The desktop test against the double (host_dev_window_reaches_service_double) needs `dev`.
test: build dev
	mkdir -p $(ARTIFACTS)
	$(MAKE) --no-print-directory test-native test-client test-service test-e2e

test-native:
	ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

# The security core's native suite again, built with clang under AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer in its own directory.
test-sanitizers:
	SANITIZER_BUILD=$(BUILD)/sanitizers JOBS=$(JOBS) bash scripts/sanitizers.sh

test-client:
	node scripts/check-client-layers.mjs
	cd client && npm test

test-service:
	if [ -f testing/service/package.json ]; then cd testing/service && npm test; fi

# The browser tests, then one picture of every journey's screenshots ($(ARTIFACTS)/contact-sheet.png),
# made whether or not a test failed.
test-e2e:
	status=0; (cd client && npm run test:e2e) || status=$$?; bash scripts/contact-sheet.sh; exit $$status

contact-sheet:
	bash scripts/contact-sheet.sh

# Two people in two desktop programs against one double: register, Den, invite and approval,
# room messages both ways, a private conversation, a restart (about 3 minutes; also in `test`).
test-desktop-journey: dev
	mkdir -p $(ARTIFACTS)
	host/tests/under_xvfb.sh 1600x1000x24 host/tests/conversation_window_test.py $(BUILD)/dev $(ROOT)

# `make run` itself, stopped with Ctrl-C and started again: the account, the Den and its history are
# still there; reactions draw as colour emoji and the invite link answers (about 3 minutes; also
# in `test`).
test-run-restart: dev
	mkdir -p $(ARTIFACTS)
	host/tests/under_xvfb.sh 1600x1000x24 host/tests/run_restart_window_test.py $(BUILD)/dev $(ROOT)

# The service double and the development program against it; both stop when the window closes
# or on Ctrl-C. The double's state and the programs' data are kept in build/dev across runs.
run: dev
	bash scripts/run.sh

# The same, starting from nothing: the kept state and both programs' data are removed first.
run-fresh: dev
	bash scripts/run.sh --fresh

# A second program beside a running `make run`: same double, its own data folder (build/dev/data-peer,
# kept with the double's state).
run-peer:
	bash scripts/run-peer.sh

# The service double alone on 127.0.0.1:$(MOXARY_DEV_PORT), until Ctrl-C.
service: deps
	bash scripts/service.sh

# The double with the web client served by Vite's development server on http://127.0.0.1:5173
# (MOXARY_WEB_PORT to change it); invite links open the double's page for them.
web: wasm
	bash scripts/service.sh --web

bench: build
	bash scripts/bench.sh

fuzz: deps
	bash scripts/fuzz.sh $${FUZZ_SECONDS:-60}

# The policy evaluator against the Cedar reference on generated requests (CASES, SEED).
cedar-differential: wasm
	bash scripts/cedar-differential.sh $${CASES:-50000} $${SEED:-1}

clean:
	rm -rf $(BUILD) client/dist client/security/wasm $(ARTIFACTS)
