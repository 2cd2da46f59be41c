# Writes a C source whose top-level assembly emits the version block as an ELF note:
# owner "KSVER", type 1; the description holds the file version as two 32-bit words
# (major<<16|minor, release<<16|build) and then NUL-terminated UTF-8 key and value pairs,
# ended by an empty key. Called by ks_version_block() with OUT, VERSION, PRODUCT and STRINGS.
string(REPLACE "." ";" parts "${VERSION}")
list(LENGTH parts n)
while(n LESS 4)
  list(APPEND parts 0)
  math(EXPR n "${n}+1")
endwhile()
list(GET parts 0 v1)
list(GET parts 1 v2)
list(GET parts 2 v3)
list(GET parts 3 v4)
math(EXPR ms "(${v1} << 16) | ${v2}")
math(EXPR ls "(${v3} << 16) | ${v4}")

set(pairs "ProductName=${PRODUCT}" "FileVersion=${VERSION}" "ProductVersion=${VERSION}" ${STRINGS})
set(bytes "")
foreach(pair IN LISTS pairs)
  string(FIND "${pair}" "=" eq)
  string(SUBSTRING "${pair}" 0 ${eq} key)
  math(EXPR vstart "${eq}+1")
  string(SUBSTRING "${pair}" ${vstart} -1 value)
  foreach(text IN ITEMS "${key}" "${value}")
    string(HEX "${text}" hex)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    string(APPEND bytes "${hex}0x00,")
  endforeach()
endforeach()
string(APPEND bytes "0x00")

file(WRITE "${OUT}.tmp" "/* Generated: the version block of this file. */
__asm__(
  \".pushsection .note.ksversion,\\\"a\\\",@note\\n\"
  \".balign 4\\n\"
  \".long 6\\n\"
  \".long 2f - 1f\\n\"
  \".long 1\\n\"
  \".asciz \\\"KSVER\\\"\\n\"
  \".balign 4\\n\"
  \"1:\\n\"
  \".long ${ms}\\n\"
  \".long ${ls}\\n\"
  \".byte ${bytes}\\n\"
  \"2:\\n\"
  \".balign 4\\n\"
  \".popsection\\n\");
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
