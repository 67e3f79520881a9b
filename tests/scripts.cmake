# The tests that run the built programs, the man pages, the package and the examples from the
# shell; a test whose tool cannot run here exits 77 and is shown as skipped.
set(ZANDREL_SCRIPT_TESTS
  docs/man_pages
  docs/options_agree
  packaging/package
  packaging/fresh_tree
  examples/binkd_hook
  examples/systemd_units
  examples/cron_line
  examples/zandrel_run
  examples/announce
  examples/pipeline_stress
  scripts/install_test_deps)
foreach(test ${ZANDREL_SCRIPT_TESTS})
  string(REPLACE "/" "." name ${test})
  add_test(NAME ${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/${test}_test.sh
      ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} $<TARGET_FILE:zandrel> $<TARGET_FILE:zandrel-dir>)
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)
endforeach()
# Twenty rounds of pipelines started together, killed and starved of room: some twenty
# seconds; `ctest -L stress` runs it alone, `ctest -LE stress` leaves it out.
set_tests_properties(examples.pipeline_stress PROPERTIES LABELS stress TIMEOUT 400)
# These two build the programs once more, in a tree of their own.
set_tests_properties(packaging.package packaging.fresh_tree PROPERTIES TIMEOUT 900)
