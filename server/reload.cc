// Reading the configuration again while the server runs.
#include "server/reload.h"

namespace server {

void request_reload() noexcept {}

}  // namespace server
