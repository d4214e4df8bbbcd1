# Precompiled headers. The standard library, JSON, Qt and GoogleTest headers
# take about half of each file's compile time; a target parses them once
# instead of once per file. Only outside headers go in: editing one of our
# own headers never rebuilds a whole target on its own account.
option(CORVANE_PCH "Precompile the outside headers each target reads" ON)
option(CORVANE_UNITY_TESTS "Compile the test files a few at a time as one unit" ON)
option(CORVANE_UNITY_LIBS "Compile the library files a few at a time as one unit" ON)

set(CORVANE_PCH_std
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <sstream> <stdexcept> <string> <string_view> <thread>
  <unordered_map> <unordered_set> <utility> <variant> <vector>
  <nlohmann/json.hpp>)
set(CORVANE_PCH_qtcore
  <QObject> <QString> <QStringList> <QMetaObject> <QPointer> <QTimer>
  <QCoreApplication> <QThread>)
set(CORVANE_PCH_widgets
  <QApplication> <QWidget> <QLabel> <QPushButton> <QVBoxLayout> <QHBoxLayout>
  <QGridLayout> <QLineEdit> <QComboBox> <QCheckBox> <QTabWidget> <QDialog>
  <QFrame> <QHeaderView> <QTreeWidget> <QScrollBar> <QSignalBlocker>
  <QFontMetrics> <QFont> <QPainter> <QEvent> <QResizeEvent> <QLocale>
  <QFileInfo> <QDir> <QSaveFile> <QClipboard> <QGuiApplication> <QElapsedTimer>)
set(CORVANE_PCH_gtest <gtest/gtest.h>)
set(CORVANE_PCH_qttest <QTest>)

# corvane_precompile(<target> <set>...): sets among std, qtcore, widgets,
# gtest and qttest.
function(corvane_precompile target)
  if(NOT CORVANE_PCH)
    return()
  endif()
  set(headers)
  foreach(set_name IN LISTS ARGN)
    list(APPEND headers ${CORVANE_PCH_${set_name}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# corvane_precompile_like(<target> <other>): the target uses <other>'s
# precompiled header instead of making its own. Both must be compiled with
# the same options and read the same outside headers.
function(corvane_precompile_like target other)
  if(CORVANE_PCH)
    target_precompile_headers(${target} REUSE_FROM ${other})
  endif()
endfunction()

# corvane_unity_library(<target>): the target's files go to the compiler
# eight at a time, so the headers and templates they share are read and made
# once per group. Names in a file's anonymous namespace must therefore be
# unique within its library.
function(corvane_unity_library target)
  if(CORVANE_UNITY_LIBS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A class of one file with a member of that file's anonymous namespace is
    # fine; GCC warns about it only because the file is now included.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()
