# Writes the file IN as a C++ header OUT holding it as the character array
# NAME (a raw string literal), so that a page kept in its own file is part of
# the program. Run as: cmake -DIN=... -DOUT=... -DNAME=... -P Embed.cmake
file(READ "${IN}" content)
set(delimiter "TALON_EMBED")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the embedding's delimiter")
endif()
file(WRITE "${OUT}.new" "// Made from ${IN} at build time; edit that file.\n#pragma once\n\nconstexpr char ${NAME}[] = R\"${delimiter}(${content})${delimiter}\";\n")
file(RENAME "${OUT}.new" "${OUT}")
