# Runs at install time, once the prefix is known: links the program onto PATH and writes the
# menu entry with the program's absolute path, so the menu does not depend on PATH.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(program "${CMAKE_INSTALL_PREFIX}/${MUZORAMA_INSTALL_DIR}/muzorama")

# A relative link keeps working when the whole prefix is moved.
file(RELATIVE_PATH target "${CMAKE_INSTALL_PREFIX}/${MUZORAMA_BIN_DIR}" "${program}")
set(link "${prefix}/${MUZORAMA_BIN_DIR}/muzorama")
file(MAKE_DIRECTORY "${prefix}/${MUZORAMA_BIN_DIR}")
file(REMOVE "${link}")
message(STATUS "Installing: ${link} -> ${target}")
file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")

# Exec takes the path in double quotes. Inside them \, ", ` and $ need a backslash, and the
# file's own string escapes double every backslash once more; % would start a field code.
set(quoted "${program}")
string(REPLACE "\\" "\\\\\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
string(REPLACE "`" "\\\\`" quoted "${quoted}")
string(REPLACE "$" "\\\\$" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
file(READ "${MUZORAMA_DESKTOP_ENTRY}" template)
string(REPLACE "\nExec=muzorama\n" "\nExec=\"${quoted}\"\n" entry "${template}")
if(entry STREQUAL template)
    message(FATAL_ERROR "${MUZORAMA_DESKTOP_ENTRY} has no line Exec=muzorama to fill in")
endif()
set(desktop "${prefix}/${MUZORAMA_APPLICATIONS_DIR}/muzorama.desktop")
message(STATUS "Installing: ${desktop}")
file(WRITE "${desktop}" "${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${desktop}")
