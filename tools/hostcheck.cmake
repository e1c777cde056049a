# Runs trovexhost on a simulated stream, saves its records, feeds them back
# from the file, and checks that both runs print the same samples and that
# the plug-in's journal was made. Arguments: -DHOST=<program> -DWORK=<directory>.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

execute_process(
  COMMAND "${HOST}" --samples 300 --drop 7 --field --log-dir "${WORK}" --save-records "${WORK}/records.txt"
  OUTPUT_FILE "${WORK}/simulated.csv" RESULT_VARIABLE simulated)
if(NOT simulated EQUAL 0)
  message(FATAL_ERROR "simulated stream: exit ${simulated}")
endif()

execute_process(
  COMMAND "${HOST}" --records "${WORK}/records.txt" --log-dir "${WORK}"
  OUTPUT_FILE "${WORK}/replayed.csv" RESULT_VARIABLE replayed)
if(NOT replayed EQUAL 0)
  message(FATAL_ERROR "replayed stream: exit ${replayed}")
endif()

file(READ "${WORK}/simulated.csv" first)
file(READ "${WORK}/replayed.csv" second)
if(NOT first STREQUAL second)
  message(FATAL_ERROR "the replayed records printed other samples")
endif()

# 300 samples less every 7th lost: 258 records, all but the first with results.
file(STRINGS "${WORK}/simulated.csv" lines)
list(LENGTH lines count)
list(GET lines 0 header)
if(NOT count EQUAL 258 OR NOT header STREQUAL "frame,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z")
  message(FATAL_ERROR "expected the header and 257 samples, got ${count} lines")
endif()
list(GET lines 6 sixth)
if(NOT sixth MATCHES "^7,")  # frame 6 is lost
  message(FATAL_ERROR "unexpected frame numbering: ${sixth}")
endif()
if(NOT EXISTS "${WORK}/quillet.log")
  message(FATAL_ERROR "no journal in ${WORK}")
endif()
