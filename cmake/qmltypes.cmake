# Writes plugins.qmltypes for the module in the build tree:
#   cmake -DQMLPLUGINDUMP=... -DIMPORT_DIR=... -DOUTPUT=... -DEXTRA=... -P qmltypes.cmake
# qmlplugindump describes the registered types; the timing-method enumeration lives on a
# class that is not itself registered, so its description is added from EXTRA.
set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(
    COMMAND "${QMLPLUGINDUMP}" -nonrelocatable -noforceqtquick Talvor.PerformanceMetrics 1.0 "${IMPORT_DIR}"
    OUTPUT_VARIABLE dump
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT dump MATCHES "Module {")
    message(FATAL_ERROR "qmlplugindump failed (${result}):\n${errors}")
endif()
file(READ "${EXTRA}" extra)
# Drop the line that names the build directory, so the file is the same wherever it is built.
string(REGEX REPLACE "// 'qmlplugindump[^\n]*\n" "// 'qmlplugindump -nonrelocatable Talvor.PerformanceMetrics 1.0'\n" dump "${dump}")
string(REGEX REPLACE "}[ \t\r\n]*$" "${extra}}\n" dump "${dump}")
file(WRITE "${OUTPUT}.tmp" "${dump}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
