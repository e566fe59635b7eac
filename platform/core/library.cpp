#include "platform/core/library.h"

namespace core {

Library::Library() { loadScenarioFromEnvironment(m_control); }

Library &Library::process() {
    static Library *library = new Library;  // the process's one core library, never freed
    return *library;
}

}  // namespace core
