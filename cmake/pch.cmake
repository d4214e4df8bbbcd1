# Precompiled headers. The standard library, JSON, Qt and GoogleTest headers
# take about half of each file's compile time; a target parses them once
# instead of once per file. Only outside headers go in: editing one of our
# own headers never rebuilds a whole target on its own account.
option(CORVANE_PCH "Precompile the outside headers each target reads" ON)
option(CORVANE_UNITY_TESTS "Compile the test files a few at a time as one unit" ON)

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
