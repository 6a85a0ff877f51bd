# Makes a release package: the application folder as a gzip tarball whose
# entries are relative to the folder, with the file `version` that the
# updater compares with the version the package is announced as.
# Variables: PROGRAMME, MOTEUR, PAGE (files to ship), VERSION (the program's
# version text), DOSSIER (staging), SORTIE.
file(REMOVE_RECURSE ${DOSSIER})
file(MAKE_DIRECTORY ${DOSSIER}/orvane_media)
file(COPY ${PROGRAMME} ${MOTEUR} DESTINATION ${DOSSIER})
get_filename_component(nom ${PROGRAMME} NAME)
if(NOT nom STREQUAL "orvane")
  file(RENAME ${DOSSIER}/${nom} ${DOSSIER}/orvane)
endif()
file(COPY ${PAGE} DESTINATION ${DOSSIER}/orvane_media)
file(WRITE ${DOSSIER}/version "${VERSION}\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar czf ${SORTIE} -- orvane orvane-media orvane_media version
  WORKING_DIRECTORY ${DOSSIER}
  RESULT_VARIABLE fait)
if(NOT fait EQUAL 0)
  message(FATAL_ERROR "cannot make ${SORTIE}")
endif()
