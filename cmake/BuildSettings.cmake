# Values that differ between builds. Each is a cache variable: override with -DNAME=value.
# They are compiled into one generated header, BuildSettings.h.
macro(velmora_setting name default doc)
  set(${name} "${default}" CACHE STRING "${doc}")
endmacro()

velmora_setting(VELMORA_RELAY_BASE_URL "https://relay.velmora.app/v1" "Relay base URL of built-in models")
velmora_setting(VELMORA_CONFIG_HOST "" "Configuration host; empty means the bundled configuration in assets/config")
velmora_setting(VELMORA_AUTH_BASE_URL "https://account.velmora.app" "Account backend URL")
velmora_setting(VELMORA_AUTH_PUBLIC_KEY "velmora-public-anon-key" "Account backend public client key")
velmora_setting(VELMORA_EMAIL_VERIFY_URL "https://velmora.app/verify" "E-mail verification page base URL")
velmora_setting(VELMORA_HOMEPAGE_URL "https://velmora.app" "Product home page")
velmora_setting(VELMORA_TERMS_URL "https://velmora.app/terms" "Terms page")
velmora_setting(VELMORA_PRIVACY_URL "https://velmora.app/privacy" "Privacy page")
velmora_setting(VELMORA_ENCRYPTION_KEY "Velmora-model-lists-key-0123456789abcdef" "Key text of the enciphered model lists (at least 32 ASCII characters)")
velmora_setting(VELMORA_DEVICE_ID_KEY "Vlm8Dk3q" "Scrambling key of the device identifier (8 ASCII characters)")
velmora_setting(VELMORA_CLOUDFLARE_ACCOUNT_ID "5f2c8a91d04b4e7fa3c6b1e09d7a2c44" "Service's own Workers AI account id (32 lower-case hex digits)")
velmora_setting(VELMORA_DASHSCOPE_INTL_URL "https://dashscope-intl.aliyuncs.com/compatible-mode/v1" "DashScope international base URL")
velmora_setting(VELMORA_OPENROUTER_BASE_URL "https://openrouter.ai/api/v1" "OpenRouter API base URL")
velmora_setting(VELMORA_CLOUDFLARE_BASE_URL "https://api.cloudflare.com" "Cloudflare API base URL (host only)")
velmora_setting(VELMORA_PRODUCT_ID "7" "Product identifier known to the account backend")
velmora_setting(VELMORA_DEVICE_ID_HASH_KEY "Velmora-device-id-hmac-key-0123456789abcdef" "HMAC-SHA-256 key that derives the device identifier from the machine id")
velmora_setting(VELMORA_CONNECT_TIMEOUT_MS "30000" "Time a request may take to reach its server, in milliseconds")
velmora_setting(VELMORA_IDLE_TIMEOUT_MS "300000" "Longest silence between received bytes of a response, in milliseconds")
# Example base URLs the models page's URL dialog offers per provider kind (Cloudflare and
# OpenRouter use their base URLs above).
velmora_setting(VELMORA_URL_EXAMPLE_OPENAI "https://api.openai.com/v1" "URL dialog example: OpenAI API host with /v1")
velmora_setting(VELMORA_URL_EXAMPLE_CLAUDE "https://api.anthropic.com/v1" "URL dialog example: Anthropic API host with /v1")
velmora_setting(VELMORA_URL_EXAMPLE_QWEN "https://dashscope-intl.aliyuncs.com" "URL dialog example: international DashScope host")
velmora_setting(VELMORA_URL_EXAMPLE_GEMINI "https://generativelanguage.googleapis.com/v1" "URL dialog example: Generative Language API host with /v1")
velmora_setting(VELMORA_URL_EXAMPLE_DEEPSEEK "https://api.deepseek.com" "URL dialog example: DeepSeek API host")

string(LENGTH "${VELMORA_ENCRYPTION_KEY}" _velmora_key_len)
if(_velmora_key_len LESS 32)
  message(FATAL_ERROR "VELMORA_ENCRYPTION_KEY must have at least 32 characters")
endif()
string(LENGTH "${VELMORA_DEVICE_ID_KEY}" _velmora_dev_len)
if(NOT _velmora_dev_len EQUAL 8)
  message(FATAL_ERROR "VELMORA_DEVICE_ID_KEY must have exactly 8 characters")
endif()
if(NOT VELMORA_CLOUDFLARE_ACCOUNT_ID MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "VELMORA_CLOUDFLARE_ACCOUNT_ID must be lower-case hexadecimal")
endif()

string(LENGTH "${VELMORA_DEVICE_ID_HASH_KEY}" _velmora_hash_len)
if(_velmora_hash_len LESS 16)
  message(FATAL_ERROR "VELMORA_DEVICE_ID_HASH_KEY must have at least 16 characters")
endif()
foreach(_velmora_ms VELMORA_CONNECT_TIMEOUT_MS VELMORA_IDLE_TIMEOUT_MS)
  if(NOT ${_velmora_ms} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${_velmora_ms} must be a positive number of milliseconds")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)

# Where `cmake --install` puts things; the programs find their assets from their own folder,
# so any prefix works.
include(GNUInstallDirs)
set(VELMORA_INSTALL_ASSETS_DIR "${CMAKE_INSTALL_DATADIR}/velmora")
file(RELATIVE_PATH VELMORA_ASSETS_FROM_BIN "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${VELMORA_INSTALL_ASSETS_DIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/InstallLayout.h.in ${CMAKE_BINARY_DIR}/generated/InstallLayout.h @ONLY)

# Desktop metadata: where docs/screenshots are published (the metainfo's screenshots point
# there) and the date of this version's release.
velmora_setting(VELMORA_SCREENSHOTS_URL "https://velmora.app/source/docs/screenshots" "Published docs/screenshots folder")
velmora_setting(VELMORA_RELEASE_DATE "2026-12-17" "Release date of this version (YYYY-MM-DD)")
