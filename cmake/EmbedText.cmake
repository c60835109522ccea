# Texts that ship inside the program (resources/): a generated source holds the file's bytes.
# qz_embed_text(<target> <file> <symbol>) defines, in namespace qz::resources,
#   extern const unsigned char <symbol>[];      // the bytes, followed by one 0
#   extern const std::size_t <symbol>Size;      // the byte count without that 0
set(QZ_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedTextScript.cmake)

function(qz_embed_text target file symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol} -P
            ${QZ_EMBED_TEXT_SCRIPT}
    DEPENDS ${file} ${QZ_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
