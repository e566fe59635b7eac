# The JSON read check (scripts/check_json_reads, CTest's JsonReads.ThroughTheBoundedReader):
# App reads a JSON text only through its bounded reader, but for the few files the check
# allows. Its own test (JsonReads.CheckFindsRawReads) runs it on small trees and on a copy
# of this one with a raw parse put back.
if(BUILD_TESTING)
  add_test(NAME JsonReads.ThroughTheBoundedReader
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_json_reads ${PROJECT_SOURCE_DIR})
  add_test(NAME JsonReads.CheckFindsRawReads
    COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${PROJECT_SOURCE_DIR}/scripts/tests -p "check_json_reads_test.py")
endif()
