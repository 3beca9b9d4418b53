// Sends a control to a service through the service control manager, as Windows' `sc control NAME
// paramchange` does, for the tests under wine, whose sc has no `control` verb. Prints the status
// the manager answers with; exits with 1, and the system's error number on standard error, when
// the control is refused.
//
// usage: send_service_control NAME paramchange
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// The one control the tests send: the configuration was changed, read it again.
constexpr const char* paramchange_word = "paramchange";

const char* state_name(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

// In sc query's words, so that a script reads both alike.
void print_status(const SERVICE_STATUS& status) {
  std::printf("STATE              : %lu  %s\n", status.dwCurrentState,
              state_name(status.dwCurrentState));
  std::printf("CONTROLS_ACCEPTED  : 0x%lx\n", status.dwControlsAccepted);
  std::printf("WIN32_EXIT_CODE    : %lu\n", status.dwWin32ExitCode);
  std::printf("SERVICE_EXIT_CODE  : %lu\n", status.dwServiceSpecificExitCode);
}

int fail(const char* step, DWORD error) {
  std::fprintf(stderr, "send_service_control: %s failed: error %lu\n", step, error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[2], paramchange_word) != 0) {
    std::fprintf(stderr, "usage: send_service_control NAME %s\n", paramchange_word);
    return 1;
  }
  const SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return fail("OpenSCManager", ::GetLastError());
  // A parameter change needs the right to pause and continue, as Microsoft documents it.
  const SC_HANDLE service =
      ::OpenServiceA(manager, argv[1], SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    const DWORD error = ::GetLastError();
    ::CloseServiceHandle(manager);
    return fail("OpenService", error);
  }
  SERVICE_STATUS status{};
  const BOOL sent = ::ControlService(service, SERVICE_CONTROL_PARAMCHANGE, &status);
  const DWORD error = sent ? 0 : ::GetLastError();
  // The manager fills the status in on success and for these refusals alone.
  if (sent || error == ERROR_INVALID_SERVICE_CONTROL || error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL ||
      error == ERROR_SERVICE_NOT_ACTIVE) {
    print_status(status);
  }
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return sent ? 0 : fail("ControlService", error);
}
