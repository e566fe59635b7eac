# Precompiled headers (HARBINET_PCH). Qt's, Boost's and nlohmann's headers are most of
# what a source of this tree parses; each family of targets parses them once per tree, in
# one donor target, and every target of the family reuses the donor's precompiled header.
# Clang accepts a precompiled header only where the position-independence of the code
# matches, so programs compile position-independent like the libraries (Qt asks that of
# its users in any case, cmake/harbinet.cmake); definitions and optimisation may differ.
# Each list starts with the header every source reads first (cmake/harbinet.cmake).
set(harbinet_pch_qt_headers
  ${PROJECT_SOURCE_DIR}/cmake/libstdcxx_tempbuf.h <algorithm> <expected> <functional> <map> <memory> <optional> <string> <utility> <vector>
  <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDir> <QtCore/QFile> <QtCore/QHash>
  <QtCore/QList> <QtCore/QLoggingCategory> <QtCore/QObject> <QtCore/QPointer> <QtCore/QString>
  <QtCore/QStringList> <QtCore/QTimer> <QtCore/QUrl> <QtCore/QUuid>
  <QtGui/QColor> <QtGui/QImage> <QtGui/QMouseEvent> <QtGui/QPainter> <QtGui/QPainterPath>
  <QtWidgets/QApplication> <QtWidgets/QFrame> <QtWidgets/QHBoxLayout> <QtWidgets/QLabel>
  <QtWidgets/QLineEdit> <QtWidgets/QMenu> <QtWidgets/QProgressBar> <QtWidgets/QPushButton>
  <QtWidgets/QScrollArea> <QtWidgets/QToolButton> <QtWidgets/QVBoxLayout> <QtWidgets/QWidget>
  <qcoro/qcorotask.h> <nlohmann/json.hpp>)
# The standard headers come first: Boost 1.74's Asio uses std::exchange without <utility>.
set(harbinet_pch_service_headers
  ${PROJECT_SOURCE_DIR}/cmake/libstdcxx_tempbuf.h <algorithm> <expected> <functional> <map> <memory> <optional> <string> <utility> <vector>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/read.hpp>
  <boost/asio/redirect_error.hpp> <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/write.hpp>
  <nlohmann/json.hpp> <fmt/format.h>)

# Each donor compiles an empty source of its own beside its header; the objects are linked
# nowhere. Written only when missing, so a new configure keeps the headers built.
foreach(family qt service)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/precompiled_headers/${family}.cpp
    CONTENT "// The ${family} family's precompiled header is built beside this.\n")
endforeach()

add_library(harbinet_pch_qt OBJECT ${PROJECT_BINARY_DIR}/precompiled_headers/qt.cpp)
target_link_libraries(harbinet_pch_qt PRIVATE Qt6::Widgets Qt6::Network QCoro6::Core nlohmann_json::nlohmann_json)
target_precompile_headers(harbinet_pch_qt PRIVATE ${harbinet_pch_qt_headers})

add_library(harbinet_pch_service OBJECT ${PROJECT_BINARY_DIR}/precompiled_headers/service.cpp)
target_link_libraries(harbinet_pch_service PRIVATE Boost::headers harbinet_asio_coroutines
  nlohmann_json::nlohmann_json fmt::fmt)
target_precompile_headers(harbinet_pch_service PRIVATE ${harbinet_pch_service_headers})

# Clang stamps a precompiled header with the time it was made unless told not to, and
# ccache keeps nothing built over a stamped one.
if(CMAKE_CXX_COMPILER_ID MATCHES Clang)
  foreach(donor harbinet_pch_qt harbinet_pch_service)
    target_compile_options(${donor} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endforeach()
endif()

# Whether compiling `target` uses a library whose name matches `pattern`: its own links,
# then what those pass on to their users (links only for linking stay out).
function(harbinet_compiles_with target pattern out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  set(seen "")
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(item MATCHES "${pattern}")
      set(found TRUE)
      break()
    endif()
    if(TARGET "${item}")
      get_target_property(passed "${item}" INTERFACE_LINK_LIBRARIES)
      if(passed)
        list(APPEND queue ${passed})
      endif()
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called once every target is defined: a target that compiles with Qt reuses the Qt
# family's header, one that compiles with Boost the service family's; the others
# (a few small ones) parse their headers themselves.
function(harbinet_share_precompiled_headers)
  get_property(targets GLOBAL PROPERTY HARBINET_TARGETS)
  foreach(target IN LISTS targets)
    harbinet_compiles_with(${target} "^(Qt6|QCoro6)::" qt)
    harbinet_compiles_with(${target} "^(Boost::|harbinet_asio_coroutines$)" boost)
    if(qt)
      target_precompile_headers(${target} REUSE_FROM harbinet_pch_qt)
    elseif(boost)
      target_precompile_headers(${target} REUSE_FROM harbinet_pch_service)
    endif()
  endforeach()
endfunction()
