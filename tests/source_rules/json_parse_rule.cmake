# Outside input is parsed only through common/'s bounded readers (corvyn/json.h). nlohmann's own readers
# build a document of any depth, and the copies, dumps and walks that follow recurse once per level: a deep
# paste, file or reply would overrun the stack. This check fails on any call of them in the product code
# outside those readers, naming the file and the line.
#   cmake -DROOT=<source tree> -P json_parse_rule.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the source tree) is required")
endif()

file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/core/*.cpp ${ROOT}/core/*.h ${ROOT}/common/*.cpp ${ROOT}/common/*.h
     ${ROOT}/tools/*.cpp ${ROOT}/tools/*.h)
# The bounded readers themselves.
set(bounded_readers common/src/json.cpp)
# Event readers that build no document and keep their own state to what they look for.
set(event_readers common/src/json.cpp src/mds/mds_payload.cpp)

set(document_parse "::parse[ \t]*\\(|::from_(cbor|msgpack|bson|ubjson|bjdata)[ \t]*\\(")
set(event_parse "::sax_parse[ \t]*\\(")

set(found "")
foreach(source IN LISTS sources)
  if(NOT source IN_LIST bounded_readers)
    file(STRINGS ${ROOT}/${source} lines REGEX "${document_parse}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${source}: ${line}")
    endforeach()
  endif()
  if(NOT source IN_LIST event_readers)
    file(STRINGS ${ROOT}/${source} lines REGEX "${event_parse}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${source}: ${line}")
    endforeach()
  endif()
endforeach()

if(found)
  message(FATAL_ERROR "JSON parsed outside common/'s bounded readers (use corvyn::parse_json_strict or "
                      "corvyn::parse_json_bounded):${found}")
endif()
list(LENGTH sources count)
message(STATUS "${count} product sources: JSON parsed only through the bounded readers")
