# Writes a C++ source that holds the snippet files byte for byte (run with cmake -P).
#   -DRESOURCE_DIR=<folder with code1.txt ... code4.txt>  -DOUTPUT=<source to write>
set(_body "")
set(_views "")
foreach(_n 1 2 3 4)
  file(READ "${RESOURCE_DIR}/code${_n}.txt" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  string(APPEND _body "constexpr char kCode${_n}[] = {${_bytes}'\\0'};\n")
  string(APPEND _views "        std::string_view(kCode${_n}, sizeof kCode${_n} - 1),\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from installer/resources by installer/cmake/EmbedSnippets.cmake: do not edit.\n"
  "#include \"installer/snippets.hpp\"\n\n"
  "namespace installer {\nnamespace {\n${_body}}  // namespace\n\n"
  "const std::array<std::string_view, 4>& snippets() {\n"
  "    static constexpr std::array<std::string_view, 4> kSnippets{\n${_views}    };\n"
  "    return kSnippets;\n}\n\n}  // namespace installer\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
