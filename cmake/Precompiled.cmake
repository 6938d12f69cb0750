# Precompiled headers. Every translation unit here parses the same Qt, standard-library,
# JSON and test headers (about 13 s of a 20 s compile); parsing them once per group makes
# a clean build - and so CI - several times faster.
option(VELMORA_PCH "Precompile the headers most sources include" ON)

set(VELMORA_PCH_CORE_HEADERS
  <algorithm> <chrono> <functional> <map> <memory> <optional> <stdexcept> <string> <utility> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QList> <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest> <QObject>
  <QPointer> <QRegularExpression> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariantMap>
  <QCoro/QCoroTask> <nlohmann/json.hpp>)
set(VELMORA_PCH_GUI_HEADERS
  <QApplication> <QColor> <QDialog> <QFrame> <QHBoxLayout> <QIcon> <QKeyEvent> <QLabel>
  <QLineEdit> <QMouseEvent> <QPainter> <QPalette> <QPushButton> <QScrollArea> <QTextDocument>
  <QToolButton> <QVBoxLayout> <QWidget>)
set(VELMORA_PCH_TEST_HEADERS
  <httplib.h> <QProcess> <QSignalSpy> <QTemporaryDir>
  # Last: it redefines QTest's QTRY_* macros, and every test must see that version.
  ${CMAKE_SOURCE_DIR}/tests/support/GTestQtWait.h)

# velmora_pch(target HEADERS...) precompiles the listed headers for one target.
function(velmora_pch target)
  if(VELMORA_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# velmora_pch_reuse(target owner) compiles target with owner's precompiled header; both
# must be built with the same flags and definitions.
function(velmora_pch_reuse target owner)
  if(VELMORA_PCH)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()
