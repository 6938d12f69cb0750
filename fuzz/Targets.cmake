# The names of the fuzz targets (fuzz/FuzzTargets.h lists the same).
set(VELMORA_FUZZ_TARGET_NAMES markdown_parser sse_stream json_array_stream preferences remote_config
  account_response prompt_file stored_messages notebook_file image_header chat_import)
