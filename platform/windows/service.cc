// The server as a Windows service: the service control manager's dispatcher, the states the
// manager is told as Microsoft documents them, the stop and the parameter change (a reload) it
// asks for, the service's folders under %ProgramData%, and its events in the Application event log.
#include "platform/service.h"

#include <shlobj.h>
#include <tlhelp32.h>
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "service_messages.h"  // made by windmc from service_messages.mc

namespace platform {
namespace {

// How long the manager is told a start may take: two folders, a file and a port to open.
constexpr DWORD start_wait_hint_ms = 10'000;
// What the manager is told a stop may take beyond the body's own bound.
constexpr std::chrono::milliseconds stop_wait_margin{2'000};

// The service this process runs, from run_as_service on; read by the manager's threads.
const ServiceSetup* service = nullptr;
SERVICE_STATUS_HANDLE status_handle = nullptr;
// Set once the service runs; a stop is passed on to the body once, and only from then on.
std::atomic<bool> running{false};
std::atomic<bool> stop_asked{false};

// The status last reported. The service's thread and the manager's (a stop) both report: the
// lock keeps each report whole and its checkpoint counting, and nothing follows STOPPED.
std::mutex status_lock;
SERVICE_STATUS status{};

void report_status(DWORD state, DWORD wait_hint_ms = 0, int exit_code = 0) {
  const std::lock_guard<std::mutex> locked(status_lock);
  if (status_handle == nullptr || status.dwCurrentState == SERVICE_STOPPED) return;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  // Controls only while running: a service that is starting or stopping takes none, and a
  // parameter change only where the service reloads.
  status.dwControlsAccepted = 0;
  if (state == SERVICE_RUNNING) {
    status.dwControlsAccepted =
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
    if (service->on_reload != nullptr) status.dwControlsAccepted |= SERVICE_ACCEPT_PARAMCHANGE;
  }
  // An error of the service's own is reported as such, so that `sc query` shows its number.
  status.dwWin32ExitCode = exit_code != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_code);
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
  status.dwWaitHint = pending ? wait_hint_ms : 0;
  ::SetServiceStatus(status_handle, &status);
}

std::wstring wide(const std::string& text) {
  const int size = static_cast<int>(text.size());
  const int wide_size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (wide_size <= 0) return {};
  std::wstring result(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), wide_size);
  return result;
}

// Writes one event of the message `message_id` (service_messages.mc), with `insert` as its %1,
// to the Application event log under the service's name. The event source is registered by the
// installer; without it Event Viewer shows the inserted text without the message's own words.
void report_event(WORD type, DWORD message_id, const std::string& insert = {}) {
  const HANDLE source = ::RegisterEventSourceW(nullptr, wide(service->name).c_str());
  if (source == nullptr) return;
  const std::wstring text = wide(insert);
  const wchar_t* inserts[] = {text.c_str()};
  ::ReportEventW(source, type, 0, message_id, nullptr, 1, 0, inserts, nullptr);
  ::DeregisterEventSource(source);
}

// Makes `folder` unless it is there; 0 or the system's error.
DWORD make_folder(const std::filesystem::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return 0;
  const DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS ? 0 : error;
}

// The service's own folder, %ProgramData%\NAME, into `base`: 0 or the system's error.
int find_service_folder(const char* name, std::filesystem::path& base) {
  // The known folder of data for all users (C:\ProgramData), where the installer makes it.
  // shell32 is loaded here, in the service alone: linked to the program it would cost the console
  // program's start-up about 80 ms under wine. (The environment's %ProgramData% is not used: wine
  // gives services another folder in it.)
  using GetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
  const HMODULE shell = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shell == nullptr) return static_cast<int>(::GetLastError());
  const auto get_folder_path = reinterpret_cast<GetFolderPath>(
      reinterpret_cast<void (*)()>(::GetProcAddress(shell, "SHGetFolderPathW")));
  if (get_folder_path == nullptr) return static_cast<int>(::GetLastError());
  wchar_t program_data[MAX_PATH];
  const HRESULT found =
      get_folder_path(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, program_data);
  if (FAILED(found)) return static_cast<int>(HRESULT_CODE(found));
  base = std::filesystem::path(program_data) / wide(name);
  return 0;
}

// %ProgramData%\NAME\files becomes the working folder, where the names clients send are found,
// and the log goes to %ProgramData%\NAME\log; each folder is made if it is missing (the installer
// makes them, with the rights the service's account needs). 0 or the system's error.
int enter_service_folders() {
  std::filesystem::path base;
  if (const int error = find_service_folder(service->name, base); error != 0) return error;
  for (const auto& folder : {base, base / "files", base / "log"}) {
    if (const DWORD error = make_folder(folder); error != 0) return static_cast<int>(error);
  }
  if (!::SetCurrentDirectoryW((base / "files").c_str())) return static_cast<int>(::GetLastError());
  return service->send_log_to(base / "log");
}

DWORD WINAPI control_handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      if (running.load() && !stop_asked.exchange(true)) {
        const auto bound = service->stop_bound + stop_wait_margin;
        report_status(SERVICE_STOP_PENDING, static_cast<DWORD>(bound.count()));
        service->on_stop();
      }
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
      // Accepted only while running (report_status tells the manager so). The reload runs on a
      // thread of its own and the status stays RUNNING through it. Once a stop has begun it is no
      // longer accepted: one the manager passes on all the same is refused.
      if (service->on_reload == nullptr || !running.load() || stop_asked.load()) {
        return ERROR_CALL_NOT_IMPLEMENTED;
      }
      service->on_reload();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD, LPWSTR*) {
  status_handle =
      ::RegisterServiceCtrlHandlerExW(wide(service->name).c_str(), control_handler, nullptr);
  if (status_handle == nullptr) return;
  report_status(SERVICE_START_PENDING, start_wait_hint_ms);
  int exit_code = enter_service_folders();
  if (exit_code != 0) {
    report_event(EVENTLOG_ERROR_TYPE, MSG_FOLDERS_FAILED, std::to_string(exit_code));
  } else {
    exit_code = service->body();
    if (exit_code == 0) {
      report_event(EVENTLOG_INFORMATION_TYPE, MSG_SERVICE_STOPPED);
    } else {
      report_event(EVENTLOG_ERROR_TYPE, MSG_SERVICE_FAILED, std::to_string(exit_code));
    }
  }
  // The last report: the process may be ended at any moment after it.
  report_status(SERVICE_STOPPED, 0, exit_code);
}

// Whether this process's parent is the service control manager (services.exe), as for every
// service it starts; true when the system won't say. Decided from the list of processes, which
// needs no right to open services.exe.
bool started_by_service_manager() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  bool parent_found = false;
  bool parent_is_manager = false;
  // Two passes: the parent may be listed before this process.
  for (int pass = 0; pass < 2 && !parent_found; ++pass) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
      if (pass == 0 && entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
      if (pass == 1 && entry.th32ProcessID == parent) {
        parent_found = true;
        parent_is_manager = _wcsicmp(entry.szExeFile, L"services.exe") == 0;
        break;
      }
    }
  }
  ::CloseHandle(snapshot);
  return parent_is_manager;
}

}  // namespace

bool run_as_service(const ServiceSetup& setup) {
  // Only the service control manager's child can connect to it; anyone else is a console program.
  // Windows fails the dispatcher at once for one (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), but
  // wine's dispatcher waits about ten seconds before it fails: so it is asked only by a child of
  // services.exe, and a program of that name that is not the manager still gets that failure.
  if (!started_by_service_manager()) return false;
  service = &setup;
  std::wstring name = wide(setup.name);
  const SERVICE_TABLE_ENTRYW services[] = {{name.data(), service_main}, {nullptr, nullptr}};
  // From a console the dispatcher fails at once (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT on
  // Windows; wine may say otherwise): whatever its error, this is not a service.
  if (::StartServiceCtrlDispatcherW(services)) return true;
  service = nullptr;
  return false;
}

ConfigurationFileName service_configuration_file(const char* name) {
  std::filesystem::path base;
  if (const int error = find_service_folder(name, base); error != 0) {
    return {.name = {}, .error = error};
  }
  const std::wstring file = (base / (wide(name) + L".conf")).wstring();
  // In the system's ANSI code page, as a file name given with --config is read.
  const int size = static_cast<int>(file.size());
  const int narrow_size =
      ::WideCharToMultiByte(CP_ACP, 0, file.data(), size, nullptr, 0, nullptr, nullptr);
  if (narrow_size <= 0) return {.name = {}, .error = static_cast<int>(::GetLastError())};
  std::string narrow(static_cast<std::size_t>(narrow_size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, file.data(), size, narrow.data(), narrow_size, nullptr, nullptr);
  return {.name = std::move(narrow), .error = 0};
}

bool service_is_running(const char* name) {
  // The least rights that tell a service's state: any user has them.
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  bool is_running = false;
  if (const SC_HANDLE handle = ::OpenServiceW(manager, wide(name).c_str(), SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS status{};
    is_running = ::QueryServiceStatus(handle, &status) && status.dwCurrentState == SERVICE_RUNNING;
    ::CloseServiceHandle(handle);
  }
  ::CloseServiceHandle(manager);
  return is_running;
}

void report_service_running(const std::string& serving) {
  if (service == nullptr) return;
  running.store(true);
  report_status(SERVICE_RUNNING);
  report_event(EVENTLOG_INFORMATION_TYPE, MSG_SERVICE_STARTED, serving);
}

void report_service_startup_failure(const std::string& text) {
  if (service == nullptr) return;
  report_event(EVENTLOG_ERROR_TYPE, MSG_STARTUP_FAILED, text);
}

void report_service_error(const std::string& text) {
  if (service == nullptr) return;
  report_event(EVENTLOG_ERROR_TYPE, MSG_SERVICE_ERROR, text);
}

}  // namespace platform
