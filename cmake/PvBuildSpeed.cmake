# What keeps the build short as the tree grows: the compiler cache, a fast linker and shared
# precompiled headers. pv_target_defaults() hands every target of ours to
# pv_precompile_headers(), so new targets take part without edits of their own.

# The compiler cache. Precompiled headers hide from it which macros a source defines and
# whether it reads __TIME__, so it only caches their users when told to accept that.
find_program(CCACHE_PROGRAM ccache)
find_program(PV_ENV_PROGRAM env)
if(CCACHE_PROGRAM AND PV_ENV_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${PV_ENV_PROGRAM} CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
elseif(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# The linker: mold, else lld, else the toolchain's own. The test suites are many large
# executables with debug information, which the GNU linker takes seconds each to write.
set(PV_LINKER "auto" CACHE STRING "Linker: auto (mold, else lld, else the default), mold, lld or default")
set_property(CACHE PV_LINKER PROPERTY STRINGS auto mold lld default)
include(CheckLinkerFlag)
set(pv_linker_candidates ${PV_LINKER})
if(PV_LINKER STREQUAL "auto")
  set(pv_linker_candidates mold lld)
endif()
foreach(linker IN LISTS pv_linker_candidates)
  if(linker STREQUAL "default")
    break()
  endif()
  # A linker installed since the last configure is found: only success is remembered.
  if(NOT PV_LINKER_${linker}_WORKS)
    unset(PV_LINKER_${linker}_WORKS CACHE)
  endif()
  check_linker_flag(CXX -fuse-ld=${linker} PV_LINKER_${linker}_WORKS)
  if(PV_LINKER_${linker}_WORKS)
    add_link_options(-fuse-ld=${linker})
    message(STATUS "Linker: ${linker}")
    break()
  elseif(NOT PV_LINKER STREQUAL "auto")
    message(FATAL_ERROR "PV_LINKER=${linker}, but the compiler cannot link with it")
  endif()
endforeach()

# Precompiled headers: the standard library, Qt, QCoro and GoogleTest, which every source
# parses again otherwise. A handful of shared sets, each compiled once by a target of its
# own and reused by every target that can see its headers (a set may only name headers the
# user's include path has, or the compiler cache could not preprocess the user). Only
# outside headers go in: ours change too often, and a set that changes rebuilds everything.
option(PV_PRECOMPILE_HEADERS "Precompile the heavy outside headers" ON)

set(PV_PCH_CORE_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <deque> <exception>
    <functional> <limits> <map> <memory> <mutex> <optional> <set> <stdexcept> <string>
    <thread> <type_traits> <utility> <variant> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QFile> <QFileInfo> <QHash>
    <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QMap> <QObject> <QPointer>
    <QRegularExpression> <QSet> <QString> <QStringList> <QThread> <QTimer> <QUrl> <QUuid>
    <QVariant> <QtEndian>)
set(PV_PCH_PLATFORM_HEADERS ${PV_PCH_CORE_HEADERS}
    <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest> <QCoro/QCoroTask>)
set(PV_PCH_WIDGETS_HEADERS ${PV_PCH_PLATFORM_HEADERS}
    <QApplication> <QColor> <QGuiApplication> <QImage> <QPainter> <QPainterPath> <QWidget>)
set(PV_PCH_TEST_HEADERS ${PV_PCH_PLATFORM_HEADERS} <QTemporaryDir> <gtest/gtest.h> <gmock/gmock.h>)
set(PV_PCH_TEST_WIDGETS_HEADERS ${PV_PCH_WIDGETS_HEADERS} <QTemporaryDir> <gtest/gtest.h> <gmock/gmock.h>)

# What each set's users must link (directly or through other targets), most specific first.
set(PV_PCH_SETS TEST_WIDGETS TEST WIDGETS PLATFORM CORE)
set(PV_PCH_TEST_WIDGETS_NEEDS GTest::gtest GTest::gmock Qt6::Widgets Qt6::Network QCoro6::Core)
set(PV_PCH_TEST_NEEDS GTest::gtest GTest::gmock Qt6::Network QCoro6::Core)
set(PV_PCH_WIDGETS_NEEDS Qt6::Widgets Qt6::Network QCoro6::Core)
set(PV_PCH_PLATFORM_NEEDS Qt6::Network QCoro6::Core)
set(PV_PCH_CORE_NEEDS Qt6::Core)

# The names of every target a target links, directly or through others. Imported targets
# found in a subdirectory are not visible here: their name counts, but not their own links.
function(pv_linked_targets target out)
  set(seen)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(NOT TARGET ${current})
      continue()
    endif()
    set(links)
    get_target_property(type ${current} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      # Static libraries pass on their private links as $<LINK_ONLY:...>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "^\\$<" OR NOT link MATCHES "::|^[A-Za-z0-9_.+-]+$")
        continue()
      endif()
      if(TARGET ${link})
        get_target_property(aliased ${link} ALIASED_TARGET)
        if(aliased)
          set(link ${aliased})
        endif()
      endif()
      if(NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Whether `target` links everything in `needs`, all of them visible here.
function(pv_links_all target needs out)
  pv_linked_targets(${target} linked)
  set(result TRUE)
  foreach(need IN LISTS needs)
    if(NOT TARGET ${need} OR NOT need IN_LIST linked)
      set(result FALSE)
      break()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The target that compiles one set, made when a first user asks for it. It is compiled
# like every target of ours (same warnings and definitions), which the users' compiler
# checks when it loads the set.
function(pv_pch_owner set out)
  set(owner pv_pch_${set})
  string(TOLOWER ${owner} owner)
  if(NOT TARGET ${owner})
    add_library(${owner} OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    set_target_properties(${owner} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_link_libraries(${owner} PRIVATE ${PV_PCH_${set}_NEEDS})
    target_compile_options(${owner} PRIVATE ${PV_WARNINGS})
    target_compile_definitions(${owner} PRIVATE QT_NO_KEYWORDS)
    target_precompile_headers(${owner} PRIVATE ${PV_PCH_${set}_HEADERS})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Without its timestamp the same set compiles to the same file, which the compiler
      # cache can then reuse across build folders.
      target_compile_options(${owner} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
  endif()
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

# Gives `target` the richest set its links allow, once all of its links are known (at the
# end of the top-level CMakeLists.txt).
function(pv_precompile_headers target)
  if(PV_PRECOMPILE_HEADERS)
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL pv_apply_precompiled_headers \"${target}\")")
  endif()
endfunction()

function(pv_apply_precompiled_headers target)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(own OR reused)
    return()
  endif()
  foreach(set IN LISTS PV_PCH_SETS)
    pv_links_all(${target} "${PV_PCH_${set}_NEEDS}" fits)
    if(fits)
      pv_pch_owner(${set} owner)
      target_precompile_headers(${target} REUSE_FROM ${owner})
      # A source compiled with options of its own (say -O3 -fno-math-errno) would not match
      # the set's compiled form; it reads the headers itself.
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
        get_property(options SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY COMPILE_OPTIONS)
        get_property(flags SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY COMPILE_FLAGS)
        if(options OR flags)
          set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
      return()
    endif()
  endforeach()
endfunction()
