# Writes OUT, a C++ source that holds the bytes of IN as SYMBOL (see EmbedText.cmake).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}"
     "// Generated from ${IN}; do not edit.\n"
     "#include <cstddef>\n\n"
     "namespace qz::resources {\n"
     "extern const unsigned char ${SYMBOL}[];\n"
     "extern const std::size_t ${SYMBOL}Size;\n"
     "const unsigned char ${SYMBOL}[] = {${bytes}0};\n"
     "const std::size_t ${SYMBOL}Size = ${size};\n"
     "}  // namespace qz::resources\n")
