# Compiler settings shared by every target of the project.
#
# The numeric code must reproduce the interpreter's float arithmetic bit for bit, so no
# contraction into fused multiply-adds and no fast-math, on every compiler.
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
  endif()
endfunction()
