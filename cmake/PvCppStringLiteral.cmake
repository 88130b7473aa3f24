# pv_cpp_string_literal(<out-var> <value>)
# Sets <out-var> to <value> written as a quoted C++ string literal, so a build setting
# holding quotes, backslashes or line breaks stays data and can never become code.
# Escaped: \ " ? (no trigraph warnings) and line breaks.
function(pv_cpp_string_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "?" "\\?" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# Script mode, for the tests:
#   cmake "-DPV_LITERAL_VALUE=<value>" -DPV_LITERAL_OUTPUT=<file> -P PvCppStringLiteral.cmake
# writes the literal of the value to the output file. (The value comes on the command line
# rather than from a file because file(READ) drops carriage returns.)
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED PV_LITERAL_VALUE)
  pv_cpp_string_literal(pv_literal "${PV_LITERAL_VALUE}")
  file(WRITE "${PV_LITERAL_OUTPUT}" "${pv_literal}")
endif()
