# Compiler settings shared by every target of the project.
#
# The numeric code must reproduce the interpreter's float arithmetic bit for bit, so no
# contraction into fused multiply-adds and no fast-math, on every compiler.
#
# ORVANTA_SANITIZE, a comma-separated list of sanitizers such as "address,undefined", builds
# every target with them (GCC and Clang): errors are fatal (no recovery), frames are kept for
# the reports. A library that loads into an uninstrumented interpreter needs the address
# sanitizer's runtime preloaded; scripts/sanitize.sh does that. The instrumented build also
# leaves out the few lines of inline assembly (ORVANTA_NO_INLINE_ASM), whose inside the
# sanitizers cannot see, so that it checks the C++ forms that other compilers build.
set(ORVANTA_SANITIZE "" CACHE STRING
    "Sanitizers for every target, comma-separated (e.g. address,undefined)")
if(ORVANTA_SANITIZE AND MSVC)
  message(FATAL_ERROR "ORVANTA_SANITIZE is supported with GCC and Clang only")
endif()

function(orvanta_target_settings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8 /fp:precise)
    if(ORVANTA_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
      -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion
      -ffp-contract=off -fno-fast-math
      # Keep build paths out of the binaries: __FILE__ names files relative to the repository.
      "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
    if(ORVANTA_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(ORVANTA_SANITIZE)
      target_compile_options(${target} PRIVATE
        "-fsanitize=${ORVANTA_SANITIZE}" -fno-sanitize-recover=all -fno-omit-frame-pointer)
      # Link options of a static or object library reach nothing; every linked target of the
      # project calls this function too.
      target_link_options(${target} PRIVATE "-fsanitize=${ORVANTA_SANITIZE}")
      target_compile_definitions(${target} PRIVATE ORVANTA_NO_INLINE_ASM)
    endif()
  endif()
endfunction()
