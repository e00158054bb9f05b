# Each matrix deliverable carries only its own side of the matrix text: the
# mixer reads the wire form; the panel keeps the grid, writes its items,
# stores it, reads the store and writes the wire form. nm must show every
# name of a deliverable's own side (so a stripped or renamed build cannot
# pass) and none of the other side's.
#
#   cmake -DNM=... -DMIXER=matrixmixer-file -DPANEL=matrixpanel-file -P sides.cmake
set(mixer_side readResetHeader WireItemReader)
set(panel_side GainMatrix storedForm cutIntoMessages readStoredForm writeItem)

# The demangled names nm lists for `file`, one per line.
function(names_in file out)
  execute_process(COMMAND ${NM} -C ${file} RESULT_VARIABLE status OUTPUT_VARIABLE names
                  ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -C ${file} failed (${status}): ${error}")
  endif()
  set(${out} "\n${names}\n" PARENT_SCOPE)
endfunction()

set(faults "")
function(check file holds lacks)
  names_in(${file} names)
  foreach(name ${${holds}})
    if(NOT names MATCHES "[^A-Za-z0-9_]${name}[^A-Za-z0-9_]")
      string(APPEND faults "${file}: lacks its own ${name}\n")
    endif()
  endforeach()
  foreach(name ${${lacks}})
    string(REGEX MATCH "\n[^\n]*[^A-Za-z0-9_]${name}[^A-Za-z0-9_][^\n]*" line "${names}")
    if(line)
      string(STRIP "${line}" line)
      string(APPEND faults "${file}: holds the other side's ${name}: ${line}\n")
    endif()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

check(${MIXER} mixer_side panel_side)
check(${PANEL} panel_side mixer_side)
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
