// Reading the configuration again while the server runs, and applying it without a restart.
#pragma once

namespace server {

// Asks for the configuration the server was started with to be read again and applied: returns at
// once, and the reload is carried out on a thread of its own, one reload at a time. Nothing once
// a stop has begun. Any thread (a signal's, or the service manager's).
void request_reload() noexcept;

}  // namespace server
