# An emscripten build: the pure cores and the browser arena only (no Qt, no
# tools, no tests; those are the native build's).
add_compile_options(-Wall -Wextra -O3)
kv_add_dir(shared/result)
kv_add_dir(shared/text)
kv_add_dir(shared/opcodes)
kv_add_dir(shared/numbers)
kv_add_dir(shared/image)
kv_add_dir(shared/files)
kv_add_dir(arena/engine)
kv_add_dir(compiler/core)
kv_add_dir(web)
