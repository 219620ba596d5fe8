# Run at every build: writes the build stamp and the source revision into OUTPUT from
# TEMPLATE, rewriting the file only when they changed, so that an unchanged build stays
# unchanged. SOURCE_DATE_EPOCH, when set, fixes the stamp for reproducible builds.
string(TIMESTAMP LUMIVANE_BUILD_STAMP "%Y%m%d%H%M" UTC)

execute_process(COMMAND git rev-parse HEAD
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE revision
                OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status
                ERROR_QUIET)
# Exactly seven digits: git's own short form grows when seven are ambiguous.
if(status EQUAL 0 AND revision MATCHES "^[0-9a-f]+$")
  string(SUBSTRING "${revision}0000000" 0 7 LUMIVANE_SOURCE_REVISION)
else()
  set(LUMIVANE_SOURCE_REVISION "0000000")
endif()

configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
