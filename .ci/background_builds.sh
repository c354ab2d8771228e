#!/usr/bin/env bash
# The builds of .ci/run's later steps, made while its earlier steps run. .ci/run starts
# this at the lowest priority: the end-to-end tests spend most of their time waiting on
# the client's timers and leave the cores idle, and a niced build takes only what the
# tests leave. Each build, done or failed, leaves DIR/.ci-tried; the step that needs it
# waits for that mark and builds again, which then has nothing left to do, or shows the
# error where this build failed.
#
#   .ci/background_builds.sh JOBS M32_TARGET...
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=.ci/sanitizer_builds.sh
. .ci/sanitizer_builds.sh
jobs=$1
shift
# With the kernel's autogroups, nice weighs only within a session, and this runs in one of
# its own: the session's group is lowered to the same priority.
if [ -w /proc/self/autogroup ]; then echo 19 >/proc/self/autogroup 2>/dev/null || true; fi
tried() { mkdir -p "$1" && touch "$1/.ci-tried"; }

configure_asan build-asan && cmake --build build-asan -j "$jobs" --target unit_tests fuzz_targets tornavel
tried build-asan
configure_tsan build-tsan && cmake --build build-tsan -j "$jobs" --target unit_tests
tried build-tsan
configure_m32 build-m32 && cmake --build build-m32 -j "$jobs" --target "$@"
tried build-m32
