// The fuzz targets, one line each: fuzz/fuzz_NAME.cpp, seeds in fuzz/corpus/NAME, inputs of
// past crashes in tests/data/fuzz/NAME. No include guard: included once per expansion.
VELMORA_FUZZ_TARGET(fuzz_markdown_parser)
VELMORA_FUZZ_TARGET(fuzz_sse_stream)
VELMORA_FUZZ_TARGET(fuzz_json_array_stream)
VELMORA_FUZZ_TARGET(fuzz_preferences)
VELMORA_FUZZ_TARGET(fuzz_remote_config)
VELMORA_FUZZ_TARGET(fuzz_account_response)
VELMORA_FUZZ_TARGET(fuzz_prompt_file)
VELMORA_FUZZ_TARGET(fuzz_stored_messages)
VELMORA_FUZZ_TARGET(fuzz_notebook_file)
VELMORA_FUZZ_TARGET(fuzz_image_header)
VELMORA_FUZZ_TARGET(fuzz_chat_import)
