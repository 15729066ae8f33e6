# KVN_SANITIZE: empty, "address" (AddressSanitizer + UndefinedBehaviorSanitizer) or "thread".
set(KVN_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")

if(KVN_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    if(KVN_UBSAN_LEAN)
        add_compile_options(-fno-sanitize=null,alignment,object-size,pointer-overflow)
    endif()
elseif(KVN_SANITIZE STREQUAL "thread")
    # -Wtsan says that ThreadSanitizer does not model atomic fences; the
    # lock-free queue uses them, and the tests' suppressions cover it
    # (tests/tsan_suppressions.cpp). As an error it would stop the build.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    add_link_options(-fsanitize=thread)
elseif(NOT KVN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KVN_SANITIZE must be empty, address or thread")
endif()
