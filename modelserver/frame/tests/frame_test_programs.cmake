# The tests start the trace viewer and the Cadastre program: build them with them.
cmake_language(DEFER CALL add_dependencies frame_tests loomtrace Cadastre norrik-regsvr norrik_knobstore)
cmake_language(DEFER CALL add_dependencies frame_concurrency_tests loomtrace Cadastre norrik-regsvr norrik_knobstore)
cmake_language(DEFER CALL add_dependencies frame_handler_tests loomtrace Cadastre)
cmake_language(DEFER CALL add_dependencies frame_concurrency_tests norrik-call)
