# Writes a C++ source that holds the text of a script file as one constant.
# Arguments: ENTREE (the script), SORTIE (the source), NOM (the constant).
file(READ "${ENTREE}" texte)
set(delimiteur "script_embarque")
string(FIND "${texte}" ")${delimiteur}\"" trouve)
if(NOT trouve EQUAL -1)
  message(FATAL_ERROR "${ENTREE} holds the raw-string delimiter")
endif()
file(WRITE "${SORTIE}.part"
  "#include \"main/scripts_injectes.hpp\"\n\n"
  "namespace orvane::bureau {\n\n"
  "extern const char* const ${NOM} = R\"${delimiteur}(${texte})${delimiteur}\";\n\n"
  "}  // namespace orvane::bureau\n")
file(RENAME "${SORTIE}.part" "${SORTIE}")
