# The libFuzzer targets: built by tests/fuzz/CMakeLists.txt in the clang sub-build, run by targets.cmake.
set(ZO_FUZZ_TARGETS fuzz_json_tokenizer fuzz_binary_decode fuzz_json_decode fuzz_xml_decode fuzz_relative_path
                    fuzz_attribute_operand fuzz_simple_attribute_operand fuzz_event_filter fuzz_value_json
                    fuzz_where_language)
# GoogleTest binaries built in the same sub-build, so that they run with the address and undefined-behaviour checks.
set(ZO_SANITIZED_TESTS zenk_server_logger_test stack_server_shared_values_test
                       zenk_server_worker_answers_test zenk_asio_standalone_client_threads_test
                       stack_client_loops_test)
# GoogleTest binaries built in a second clang sub-build with the thread checks (tsan-build), for code that threads
# of an Asio I/O context run; only the stack and zenk are built there.
set(ZO_TSAN_TESTS zenk_asio_standalone_client_server_test zenk_asio_boost_client_server_test
                  zenk_server_worker_answers_test zenk_asio_standalone_client_threads_test
                  zenk_asio_boost_client_threads_test stack_client_loops_test)
