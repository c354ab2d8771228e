# The sanitizer builds as the CI run makes them, and what their tests leave out and
# need: sourced by .ci/run and by tests/repeat_runs.sh, so that a repeat run tests
# exactly what CI tests. Call from the top of the tree.
#
# The builds take -O1 with line tables only (-g1): enough for every report's stack,
# and a third less compile time than -g. clang compiles the instrumented code in two
# thirds of g++'s time. The ASan+UBSan build also makes the fuzz targets: the layers
# carry the fuzzers' coverage counters, which cost the tests little.

# Left out by label: under both, the end-to-end tests (.ci/run builds the client with
# ASan+UBSan for one of them only, which it names); under TSan also the tests that exhaust memory on purpose (TSan's
# shadow memory and allocator cannot take an address-space limit or an impossible
# allocation).
ASAN_LEAVE_OUT='^e2e$'
TSAN_LEAVE_OUT='^(e2e|exhausts-memory)$'
ASAN_RUN_OPTIONS='detect_leaks=1'
# The end-to-end tests run against the ASan+UBSan client too: those that drive peers (the
# crossings of connections, the upload queue, sources, hostile and silent peers, several
# files from one sharer) and the server-list fetch typed again and again, where a fetch
# thread that ends at once races the command that started it. A fault in a connection's
# lifetime shows in them; each writes its reports to a log of its own (asan_e2e_reports).
ASAN_E2E='^e2e\.(test_crossing|test_crossing_under_new_hashes|test_crossing_at_new_ports|test_downloads_from_each_other|test_upload_queue|test_upload_queue_place|test_upload_queue_restart|test_forgotten_queue_place|test_file_sources|test_dead_sources|test_peer_protocol|test_bad_source|test_two_bad_sources|test_peer_door_flood|test_sources_without_crumb_hashes|test_two_files_from_one_sharer|test_several_files_from_one_sharer|test_two_downloads_keep_the_owners_slot|test_slot_rotation|test_requests_that_serve_nothing|test_partner_exchange|test_crumb_recovery|test_one_bad_burst|test_slots_of_peers_that_take_nothing|test_nothing_read_is_asked_again|test_server_list_fetch)$'

# Runs ASAN_E2E in the build directory $1 with every sanitizer report written under $2, and
# fails when a test fails or any report was written: a client that a test kills at its end,
# or whose exit status it does not read, still leaves its report there.
asan_e2e_reports() {
  local build=$1 logs=$2 rc=0
  rm -rf "$logs" && mkdir -p "$logs"
  (cd "$build" && ASAN_OPTIONS="$ASAN_RUN_OPTIONS:log_path=$logs/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:log_path=$logs/ubsan" \
    ctest -j "$((${JOBS:-2} * 2))" -R "$ASAN_E2E") || rc=1
  if compgen -G "$logs/*" >/dev/null; then
    echo "sanitizer reports of the end-to-end tests:"
    for f in "$logs"/*; do echo "--- $f"; head -n 60 "$f"; done
    rc=1
  fi
  return $rc
}
TSAN_RUN_OPTIONS='halt_on_error=1 second_deadlock_stack=1'

configure_asan() {
  CC=clang CXX=clang++ cmake -G Ninja -S . -B "$1" -DCMAKE_BUILD_TYPE=None -DTORNAVEL_FUZZ=ON \
    -DCMAKE_CXX_FLAGS="-O1 -g1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" >/dev/null
}

configure_tsan() {
  CC=clang CXX=clang++ cmake -G Ninja -S . -B "$1" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_CXX_FLAGS="-O1 -g1 -fsanitize=thread -fno-omit-frame-pointer" >/dev/null
}

# The static 32-bit build takes -O2 with line tables only (-g1), as the sanitizer builds.
configure_m32() {
  cmake -G Ninja -S . -B "$1" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="-m32 -O2 -g1" -DCMAKE_CXX_FLAGS="-m32 -O2 -g1" \
    -DCMAKE_EXE_LINKER_FLAGS="-m32 -static" >/dev/null
}
