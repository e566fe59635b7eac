// The connection manager.

#include "platform/core/answers/kit.h"

namespace core::answers {

void addConnectionManager(Table &t) {
    t.emplace("cm_get_clients_state", fixedText("[]"));
}

}  // namespace core::answers
