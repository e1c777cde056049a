# Runs trovexhost on a simulated stream, saves its records, feeds them back
# from the file, and checks that both runs print the same samples and that
# the plug-in's journal was made; then its summary against the simulated
# motion with the demo's defaults, options overriding earlier ones, the
# refusal of bad options and paths and of what cannot be written, closed
# standard descriptors, journals that cannot be written, a stream longer than
# memory could hold, --help, the journal that the demo names, and where the
# plug-in is found.
# Arguments: -DHOST=<program> -DWORK=<directory> -DDEMO=<scripts/demo>
# -DPLUGIN=<the built plug-in> -DPLUGIN_NAME=<its SONAME>
# -DPLUGIN_DIR=<the installed plug-in's directory relative to the program's>
# -DSANITIZE=<whether the build runs under the sanitizers>.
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

# The demo's run, with the defaults that scripts/demo passes (the numbers below
# follow from them): its summary goes to standard error, the CSV alone to
# standard output. Of 300 records every 25th is lost (12), the last of them after the
# last sample, so the samples' ranges skip 11 frames. The bounds follow from
# the records' resolution at 100 Hz for this motion (|rate| = sqrt(1.78) rad/s,
# |force| = sqrt(96.4361) m/s^2): 2 e f / T and f (sqrt(3) 2^-16 + e |a| T) / T
# + f^2 e |a| with e = 2 sqrt(12) 2^-24, T = 0.01 s and f = (L T / 2) / sin(L T / 2).
file(STRINGS "${DEMO}" demo_line REGEX "^defaults=\\(.*\\)$")
string(REGEX REPLACE "^defaults=\\((.*)\\)$" "\\1" demo_defaults "${demo_line}")
separate_arguments(demo_defaults UNIX_COMMAND "${demo_defaults}")
if(NOT demo_defaults STREQUAL "--samples;300;--rate;100;--drop;25;--field;--turn;0.5,-0.3,1.2;--force;0.4,0.2,9.81")
  message(FATAL_ERROR "the demo runs with other defaults than these checks: ${demo_defaults}")
endif()
execute_process(
  COMMAND "${HOST}" ${demo_defaults} --log-dir "${WORK}"
  OUTPUT_VARIABLE csv ERROR_VARIABLE summary RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the demo's stream: exit ${status}\n${summary}")
endif()
foreach(expected
    "300 records sent, 12 lost on the way, 288 received; 287 samples, 11 frames skipped, 0 beyond the resolution's bound"
    "acceleration error: largest [0-9.]+e-0[3-9], mean [0-9.]+e-0[3-9], bound 2\\.651e-03 m/s\\^2"
    "rate of turn error: largest [0-9.]+e-(0[5-9]|1[0-9]), mean [0-9.]+e-(0[5-9]|1[0-9]), bound 8\\.259e-05 rad/s")
  if(NOT summary MATCHES "${expected}")
    message(FATAL_ERROR "the summary lacks \"${expected}\":\n${summary}")
  endif()
endforeach()
if(csv MATCHES "trovexhost|error")
  message(FATAL_ERROR "the summary went to standard output")
endif()
string(REGEX MATCHALL "\n" csv_lines "${csv}")
list(LENGTH csv_lines csv_count)
if(NOT csv_count EQUAL 288)
  message(FATAL_ERROR "expected the header and 287 samples on standard output, got ${csv_count} lines")
endif()

# Each later option overrides its earlier one, flags included: 20 records of
# 25 bytes (no field), none lost.
execute_process(
  COMMAND "${HOST}" ${demo_defaults} --log-dir "${WORK}" --samples 20 --drop 0 --no-field
    --save-records "${WORK}/overridden.txt"
  OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
file(STRINGS "${WORK}/overridden.txt" records REGEX "^[0-9]+ ")
list(LENGTH records count)
list(GET records 0 first)
if(NOT status EQUAL 0 OR NOT count EQUAL 20 OR NOT first MATCHES "^1 [0-9a-f]+$")
  message(FATAL_ERROR "overriding options: exit ${status}, ${count} records")
endif()
string(REGEX REPLACE "^1 " "" bytes "${first}")
string(LENGTH "${bytes}" hex_digits)
if(NOT hex_digits EQUAL 50)
  message(FATAL_ERROR "--no-field after --field still sent ${hex_digits} hex digits a record")
endif()

# Bad options: each its own message on standard error, nothing on standard
# output, exit status 2. One case a line: the expected message, then the
# arguments; STDOUT FILE before them sends standard output to FILE instead.
function(expect_refusal message)
  set(arguments ${ARGN})
  set(out "")
  list(GET arguments 0 first)
  if(first STREQUAL "STDOUT")
    list(GET arguments 1 stdout)
    list(REMOVE_AT arguments 0 1)
    execute_process(COMMAND "${HOST}" ${arguments} OUTPUT_FILE "${stdout}" ERROR_VARIABLE err
      RESULT_VARIABLE status TIMEOUT 60)
  else()
    execute_process(COMMAND "${HOST}" ${arguments} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status
      TIMEOUT 60)
  endif()
  string(FIND "${err}" "trovexhost: ${message}\n" at)
  if(NOT status EQUAL 2 OR NOT at EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "trovexhost ${ARGN}: exit ${status}, expected \"${message}\" first:\n${err}")
  endif()
endfunction()
expect_refusal("unknown option --bogus" --bogus)
expect_refusal("unknown option --bogus" --samples 10 --bogus=3)
expect_refusal("unknown option -x" -x)
expect_refusal("missing value of --rate" --samples 10 --rate)
expect_refusal("missing value of --drop" --dro)
expect_refusal("ambiguous option --s" --s 10)
expect_refusal("option --field takes no value" --field=yes)
expect_refusal("unexpected argument 10" --samples 5 10)
expect_refusal("bad number of samples: -1" --samples -1)
# Numbers that are no values of a motion or a rate.
expect_refusal("bad rate of turn: nan" --turn 1,2,nan)
expect_refusal("bad rate of turn: -infinity" --turn 0,-infinity,0)
expect_refusal("bad force: inf" --force inf,0,0)
expect_refusal("bad rate: nan" --rate nan)
# Rates that the plug-in refuses, refused before a record is made from them:
# the long streams would otherwise take their time (and out-of-range periods
# are undefined casts). Their samples, if any, go nowhere.
foreach(rate_case "0|0" "-5|-5" "1e-7|1e-07" "20000|20000")
  string(REPLACE "|" ";" rate_case "${rate_case}")
  list(GET rate_case 0 given)
  list(GET rate_case 1 shown)
  expect_refusal("the plug-in refused a stream of ${shown} Hz with 16 wrap bits (rate in (0, 10000] Hz, \
sample period below 2^32 ticks, wrap bits at most 47)"
    STDOUT /dev/null --rate ${given} --samples 1e9 --log-dir "${WORK}")
endforeach()
# A record line with a sample time and no bytes, after a good one.
file(STRINGS "${WORK}/records.txt" good_record REGEX "^[0-9]+ [0-9a-f]+$" LIMIT_COUNT 1)
file(WRITE "${WORK}/timeonly.txt" "${good_record}\n100\n100 # no bytes\n")
expect_refusal("${WORK}/timeonly.txt:2: no record bytes" --records "${WORK}/timeonly.txt" --log-dir "${WORK}")
# What cannot be written: the records to save, or standard output (the
# samples, or the usage), named with the reason.
expect_refusal("cannot write ${WORK}/absent/records.txt: No such file or directory"
  --samples 3 --log-dir "${WORK}" --save-records "${WORK}/absent/records.txt")
if(EXISTS /dev/full)
  expect_refusal("cannot write /dev/full: No space left on device"
    --samples 3 --log-dir "${WORK}" --save-records /dev/full)
  expect_refusal("cannot write standard output: No space left on device"
    STDOUT /dev/full --samples 3 --log-dir "${WORK}")
  expect_refusal("cannot write standard output: No space left on device"
    STDOUT /dev/full --records "${WORK}/records.txt" --log-dir "${WORK}")
  expect_refusal("cannot write standard output: No space left on device" STDOUT /dev/full --help)
else()
  message(STATUS "no /dev/full here: writes to a full device are not checked")
endif()
# Paths that cannot serve: records missing or a directory, a journal directory
# that is missing or a file, or where the journal cannot be made.
expect_refusal("cannot read ${WORK}/none.txt: No such file or directory" --records "${WORK}/none.txt")
expect_refusal("cannot read ${WORK}: Is a directory" --records "${WORK}")
file(MAKE_DIRECTORY "${WORK}/blocked/quillet.log")
expect_refusal("cannot write the journal in ${WORK}/blocked: the plug-in could not make ${WORK}/blocked/quillet.log"
  --log-dir "${WORK}/blocked")
expect_refusal("cannot write the journal in ${WORK}/missing/dir: No such file or directory"
  --log-dir "${WORK}/missing/dir")
expect_refusal("cannot write the journal in ${WORK}/records.txt: Not a directory" --log-dir "${WORK}/records.txt")
if(EXISTS "${WORK}/missing")
  message(FATAL_ERROR "a refused journal directory was made")
endif()

# A journal holds the plug-in's lines only: a time stamp, a thread, a level.
function(expect_journal_lines_only journal what)
  if(NOT EXISTS "${journal}")
    return()
  endif()
  file(STRINGS "${journal}" lines)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ *[0-9]+\\.[0-9][0-9][0-9] <[0-9A-F]+> \\[[A-Z]+\\] ")
      message(FATAL_ERROR "${what}: the journal holds \"${line}\"")
    endif()
  endforeach()
endfunction()

# Closed standard descriptors: no file that the program opens takes the place
# of standard output or error. A closed standard output is refused; a closed
# standard error leaves nowhere to say anything, and the run ends with 2.
foreach(closed_case "1|--samples;3" "2|--rate;0;--samples;3")
  string(REPLACE "|" ";" closed_case "${closed_case}")
  list(POP_FRONT closed_case descriptor)
  set(directory "${WORK}/closed${descriptor}")
  file(MAKE_DIRECTORY "${directory}")
  execute_process(
    COMMAND sh -c "exec \"$@\" ${descriptor}>&-" sh "${HOST}" ${closed_case} --log-dir "${directory}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
  if(descriptor EQUAL 1)
    set(expected "trovexhost: cannot write standard output: Bad file descriptor\n")
  else()
    set(expected "")
  endif()
  if(NOT status EQUAL 2 OR NOT err STREQUAL expected)
    message(FATAL_ERROR "descriptor ${descriptor} closed: exit ${status}, expected \"${expected}\":\n${err}")
  endif()
  expect_journal_lines_only("${directory}/quillet.log" "descriptor ${descriptor} closed")
endforeach()

# An existing journal that the running user cannot write, in a directory that
# it can: the plug-in leaves the file as it was, which must not pass for this
# run's journal (it is the journal of a run before). Root writes any file, so
# the program runs as nobody then.
set(locked "${WORK}/locked")
file(MAKE_DIRECTORY "${locked}")
file(CHMOD "${locked}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
  WORLD_READ WORLD_WRITE WORLD_EXECUTE)
file(COPY_FILE "${WORK}/quillet.log" "${locked}/quillet.log")
file(CHMOD "${locked}/quillet.log" PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
file(READ "${locked}/quillet.log" old_journal)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(as_user "")
if(uid STREQUAL "0")
  find_program(SETPRIV setpriv)
  if(SETPRIV)
    set(as_user "${SETPRIV}" --reuid=nobody --regid=nogroup --clear-groups)
    execute_process(COMMAND ${as_user} sh -c [["$1" --help && test -w "$2"]] sh "${HOST}" "${locked}"
      OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE reachable)
    if(NOT reachable EQUAL 0)
      set(as_user "")
      message(STATUS "nobody cannot run ${HOST} in ${locked}: an unwritable journal is not checked")
    endif()
  else()
    message(STATUS "no setpriv to run as nobody: an unwritable journal is not checked")
  endif()
else()
  set(as_user env)
endif()
if(as_user)
  execute_process(COMMAND ${as_user} "${HOST}" --samples 3 --log-dir "${locked}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
  set(expected "trovexhost: cannot write the journal in ${locked}: the plug-in could not write \
${locked}/quillet.log: Permission denied\n")
  file(READ "${locked}/quillet.log" journal)
  if(NOT status EQUAL 2 OR NOT err STREQUAL expected OR NOT out STREQUAL ""
      OR NOT journal STREQUAL old_journal)
    message(FATAL_ERROR "an unwritable journal: exit ${status}, expected \"${expected}\":\n${err}")
  endif()
endif()

# A journal on a full file system: made, but empty. A small file system of its
# own, filled up, in a mount namespace of the check's own, which takes the
# mount with it when it ends.
set(full "${WORK}/full")
file(MAKE_DIRECTORY "${full}")
execute_process(COMMAND unshare --mount sh -c [[
    mount -t tmpfs -o size=64k tmpfs "$1" 2>/dev/null || exit 77
    dd if=/dev/zero of="$1/fill" bs=4k 2>/dev/null
    "$2" --samples 3 --log-dir "$1" >"$3/full.out" 2>"$3/full.err"
    echo $? >"$3/full.status"
    cp "$1/quillet.log" "$3/full.journal" 2>/dev/null
    exit 0
  ]] sh "${full}" "${HOST}" "${WORK}"
  RESULT_VARIABLE mounted ERROR_QUIET TIMEOUT 60)
if(mounted EQUAL 0)
  file(STRINGS "${WORK}/full.status" status)
  file(READ "${WORK}/full.err" err)
  file(READ "${WORK}/full.out" out)
  set(expected "trovexhost: cannot write the journal in ${full}: the plug-in could not write \
${full}/quillet.log: No space left on device\n")
  if(NOT status EQUAL 2 OR NOT err STREQUAL expected OR NOT out STREQUAL "")
    message(FATAL_ERROR "a journal on a full disk: exit ${status}, expected \"${expected}\":\n${err}")
  endif()
  expect_journal_lines_only("${WORK}/full.journal" "a full disk")
else()
  message(STATUS "no file system of its own can be mounted here (${mounted}): a full disk is not checked")
endif()

# A stream longer than memory could hold runs in bounded memory: under a 2 GiB
# address space it is printing samples when stopped. The sanitizers
# reserve more address space than that, so under them it runs without a limit.
set(limit "")
if(NOT SANITIZE)
  set(limit prlimit --as=2147483648 --)
endif()
execute_process(COMMAND ${limit} "${HOST}" --samples 1e9 --log-dir "${WORK}"
  OUTPUT_FILE "${WORK}/long.csv" ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 5)
file(SIZE "${WORK}/long.csv" printed)
if(NOT status MATCHES "timeout" OR printed LESS 10000)
  message(FATAL_ERROR "a stream of 1e9 samples: ${status}, ${printed} bytes printed within 5 s:\n${err}")
endif()
file(REMOVE "${WORK}/long.csv")

# --help shows the values in effect where it stands: the host's own defaults,
# or those that the options before it set, as the demo's do.
function(expect_help)
  cmake_parse_arguments(PARSE_ARGV 0 help "" "" "ARGS;SHOWS")
  execute_process(COMMAND "${HOST}" ${help_ARGS} --help OUTPUT_VARIABLE out RESULT_VARIABLE status)
  foreach(expected ${help_SHOWS})
    string(FIND "${out}" "${expected}" at)
    if(NOT status EQUAL 0 OR at EQUAL -1)
      message(FATAL_ERROR "trovexhost ${help_ARGS} --help: exit ${status}, lacks \"${expected}\":\n${out}")
    endif()
  endforeach()
endfunction()
expect_help(SHOWS "number of samples (default 500)" "(default 0: none)" "without it (the default)"
  "journal (default: the current directory)" "(default 0.5,-0.3,1.2)" "(default 0.4,0.2,9.81)"
  "sample rate of the stream (default 100)" "(default 16)"
  "the plug-in (default: ${PLUGIN_DIR}/${PLUGIN_NAME} from this program's directory)")
expect_help(ARGS ${demo_defaults} --log-dir "${WORK}/journal" --wrap-bits 32 --library /lib/plugin.so
  SHOWS "number of samples (default 300)" "record on the way (default 25)" "magnetic field (the default)"
  "journal (default: ${WORK}/journal)" "(default 32)" "the plug-in (default: /lib/plugin.so)")
expect_help(ARGS --turn 1e-3,-0,2 --force 0.1,0.2,0.30000000000000004 --rate 99.5
  SHOWS "(default 0.001,-0,2)" "(default 0.1,0.2,0.30000000000000004)" "(default 99.5)")

# The demo names the journal that the host writes: in the demo's directory, or
# in the one that a --log-dir of the user's, in any of its forms, puts in its
# place. It runs here on a demo build of its own that holds this host and is
# up to date (its stamp lies in the future), so it neither configures nor builds.
set(demo_builds "${WORK}/demo-builds")
file(MAKE_DIRECTORY "${demo_builds}/demo")
file(TOUCH "${demo_builds}/demo/CMakeCache.txt")
cmake_path(GET HOST PARENT_PATH host_dir)
file(CREATE_LINK "${host_dir}" "${demo_builds}/demo/tools" SYMBOLIC)
execute_process(COMMAND touch -d 2100-01-01 "${demo_builds}/demo/demo.stamp")
foreach(journal_case
    "${demo_builds}/demo/journal|"
    "${WORK}/demo-a|--log-dir;${WORK}/demo-a"
    "${WORK}/demo-b|--log-dir=${WORK}/demo-b/"
    "${WORK}/demo-c|--log;${WORK}/demo-a;--log-di=${WORK}/demo-c")
  # The journal's directory, then the demo's arguments.
  string(FIND "${journal_case}" "|" bar)
  string(SUBSTRING "${journal_case}" 0 ${bar} directory)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${journal_case}" ${bar} -1 arguments)
  if(NOT directory MATCHES "/demo/journal$")
    file(MAKE_DIRECTORY "${directory}")
  endif()
  file(REMOVE "${directory}/quillet.log")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env OV_BUILD_DIR=${demo_builds} "${DEMO}" --samples 3 ${arguments}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
  string(FIND "${err}" "demo: journal in ${directory}/quillet.log\n" at)
  if(NOT status EQUAL 0 OR at EQUAL -1 OR NOT EXISTS "${directory}/quillet.log")
    message(FATAL_ERROR "scripts/demo ${arguments}: exit ${status}, expected its journal in ${directory}:\n${err}")
  endif()
endforeach()

# Installed, the host loads the plug-in installed beside it, the one that
# --library names, or none: a copy of the program in a tree of its own has no
# other to fall back on.
file(COPY "${HOST}" DESTINATION "${WORK}/installed/bin")
set(HOST "${WORK}/installed/bin/trovexhost")
cmake_path(SET beside NORMALIZE "${WORK}/installed/bin/${PLUGIN_DIR}/${PLUGIN_NAME}")
expect_refusal("no plug-in installed beside this program: ${beside} is missing; --library names one" --samples 3)
foreach(round named beside)
  if(round STREQUAL "named")
    set(arguments --library "${PLUGIN}")
  else()
    cmake_path(GET beside PARENT_PATH directory)
    file(MAKE_DIRECTORY "${directory}")
    file(COPY_FILE "${PLUGIN}" "${beside}")
    set(arguments "")
  endif()
  execute_process(COMMAND "${HOST}" ${arguments} --samples 3 --log-dir "${WORK}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^frame,[^\n]*\n1,[^\n]*\n2,[^\n]*\n$")
    message(FATAL_ERROR "the plug-in ${round}: exit ${status}\n${out}${err}")
  endif()
endforeach()
