# An emscripten build: the pure cores and the browser arena only (no Qt, no
# tools, no tests; those are the native build's).
add_compile_options(-Wall -Wextra -O3)

# nlohmann/json is headers only: the emscripten build takes Debian's as they
# are, through a folder that holds them alone (the rest of /usr/include is
# the host's C library, not emscripten's). The module catches no exception,
# so a throw would end it either way; JSON_NOEXCEPTION leaves the throwing
# code out (the binding and the link reader never give it cause to throw).
find_path(KV_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include)
file(CREATE_LINK ${KV_NLOHMANN_INCLUDE}/nlohmann ${CMAKE_BINARY_DIR}/include/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/include
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/include
  INTERFACE_COMPILE_DEFINITIONS JSON_NOEXCEPTION)

kv_add_dir(shared/result)
kv_add_dir(shared/text)
kv_add_dir(shared/seed)
kv_add_dir(shared/opcodes)
kv_add_dir(shared/numbers)
kv_add_dir(shared/image)
kv_add_dir(shared/base64)
kv_add_dir(shared/files)
kv_add_dir(arena/engine)
kv_add_dir(arena/link)
kv_add_dir(compiler/core)
kv_add_dir(web)
