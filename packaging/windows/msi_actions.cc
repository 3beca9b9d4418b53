// The custom actions of symbol-server's MSI package (symbol-server.wxs), which Windows Installer
// loads from the package's Binary table: what the package's tables can't say, or can't say in a
// way wine's msiexec and Windows both act on and log.
//
// Immediate actions read the machine and set properties; deferred ones get their work as the
// property CustomActionData, fields separated by '|' (a character no Windows file name holds), and
// write each step and its outcome to msiexec's log (/l*v), where an administrator reads why an
// installation stopped.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The service that symbol-server.wxs registers (ServiceInstall).
constexpr wchar_t service_name[] = L"symbol-server";
// What separates the fields of CustomActionData.
constexpr wchar_t field_separator = L'|';
// The most lines of a program's output copied into the log; the rest is counted.
constexpr size_t most_output_lines = 40;
// How long configure_service waits for a service it starts to run (the NSIS installer's bound).
constexpr int start_wait_steps = 60;
constexpr DWORD start_wait_step_ms = 500;
// Restart after any failure, 5 s later, as the NSIS installer sets it; the count of failures
// starts again after a day.
constexpr DWORD restart_delay_ms = 5'000;
constexpr DWORD failure_count_reset_s = 24 * 60 * 60;

// A handle of the service control manager, closed when it goes.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (handle_ != nullptr) ::CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

// A kernel handle, closed when it goes.
class KernelHandle {
 public:
  KernelHandle() = default;
  explicit KernelHandle(HANDLE handle) : handle_(handle) {}
  KernelHandle(const KernelHandle&) = delete;
  KernelHandle& operator=(const KernelHandle&) = delete;
  ~KernelHandle() { close(); }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Sends `text` to msiexec as a message of `kind`: the template of a record, each bracket and brace
// written as its escape ([\[]), so that "[::]:666" or a folder's name is not taken for a property.
// (Given as a field of the record instead, the text is formatted again by wine's log.)
void send(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
  std::wstring template_text;
  for (const wchar_t character : text) {
    if (character == L'[' || character == L']' || character == L'{' || character == L'}') {
      template_text += std::wstring(L"[\\") + character + L"]";
    } else {
      template_text += character;
    }
  }
  PMSIHANDLE record = ::MsiCreateRecord(0);
  ::MsiRecordSetStringW(record, 0, template_text.c_str());
  ::MsiProcessMessage(install, kind, record);
}

// A line in msiexec's log, and nowhere else.
void note(MSIHANDLE install, const std::wstring& text) { send(install, INSTALLMESSAGE_INFO, text); }

// Why the installation stops: in the log, and in a message box when msiexec shows its window.
void stop_message(MSIHANDLE install, const std::wstring& text) {
  send(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), text);
}

// The text a Windows Installer function writes into a buffer, `call(buffer, &size)`: asked once
// with no room for its size, then with the room it needs.
template <typename Call>
std::wstring text_of(Call call) {
  DWORD size = 0;
  wchar_t empty[1] = L"";
  if (call(empty, &size) != ERROR_MORE_DATA) return {};
  std::wstring text(size + 1, L'\0');
  size = static_cast<DWORD>(text.size());
  if (call(text.data(), &size) != ERROR_SUCCESS) return {};
  text.resize(size);
  return text;
}

std::wstring property(MSIHANDLE install, const wchar_t* name) {
  return text_of(
      [&](wchar_t* buffer, DWORD* size) { return ::MsiGetPropertyW(install, name, buffer, size); });
}

// A property that is set ("1") or not: Windows Installer's conditions test a property by name.
void set_flag(MSIHANDLE install, const wchar_t* name, bool set) {
  ::MsiSetPropertyW(install, name, set ? L"1" : L"");
}

std::vector<std::wstring> fields(std::wstring_view text, wchar_t separator) {
  std::vector<std::wstring> parts;
  for (;;) {
    const size_t end = text.find(separator);
    parts.emplace_back(text.substr(0, end));
    if (end == std::wstring_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `argument` as one argument of a command line, in the quotes and backslashes the C runtime's
// parser takes back to the text itself (a folder's trailing backslash included, which a plain
// "[ROOT]" in the package's command line would turn into an escaped quote).
std::wstring quoted(std::wstring_view argument) {
  std::wstring text = L"\"";
  size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text += character;
  }
  text.append(backslashes * 2, L'\\');
  text += L'"';
  return text;
}

// The options of `symbol-server.exe --write-config` for the properties an administrator gave:
// each address of LISTEN (separated by commas or blanks) as one --listen, and each other
// property, when set, as its option. The program checks the values.
std::wstring configuration_options(MSIHANDLE install) {
  struct PropertyOption {
    const wchar_t* property;
    const wchar_t* option;
  };
  constexpr std::array<PropertyOption, 4> single_options = {{
      {L"ROOT", L"--root"},
      {L"PER_ADDRESS_LIMIT", L"--per-address-limit"},
      {L"LOG_KEEP_DAYS", L"--log-keep-days"},
      {L"LOG_KEEP_MIB", L"--log-keep-mib"},
  }};
  std::wstring options;
  for (const PropertyOption& single : single_options) {
    const std::wstring value = property(install, single.property);
    if (!value.empty()) options += std::wstring(L" ") + single.option + L" " + quoted(value);
  }
  std::wstring listen = property(install, L"LISTEN");
  for (wchar_t& character : listen) {
    if (character == L',' || character == L'\t') character = L' ';
  }
  for (const std::wstring& address : fields(listen, L' ')) {
    if (!address.empty()) options += L" --listen " + quoted(address);
  }
  return options;
}

// Whether the service runs (or is starting) now.
bool service_runs() {
  const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return false;
  const ServiceHandle service(::OpenServiceW(manager.get(), service_name, SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  if (service.get() == nullptr || !::QueryServiceStatus(service.get(), &status)) return false;
  return status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING;
}

// Program output as text: UTF-8 where it is, else the console's code page (icacls and netsh write
// in it).
std::wstring output_text(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size_in = static_cast<int>(bytes.size());
  for (const UINT code_page : {UINT{CP_UTF8}, UINT{CP_OEMCP}}) {
    const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int size = ::MultiByteToWideChar(code_page, flags, bytes.data(), size_in, nullptr, 0);
    if (size <= 0) continue;
    std::wstring text(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(code_page, flags, bytes.data(), size_in, text.data(), size);
    return text;
  }
  return {};
}

struct CommandOutcome {
  bool started = false;
  DWORD error = 0;      // GetLastError() when it could not be started
  DWORD exit_code = 0;  // when it ran
  std::vector<std::wstring> lines;
};

// Runs `command_line` without a window, its standard output and error gathered, and waits until
// it ends.
CommandOutcome run_command(const std::wstring& command_line) {
  CommandOutcome outcome;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  KernelHandle reader;
  KernelHandle writer;
  if (!::CreatePipe(reader.out(), writer.out(), &inherited, 0) ||
      !::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0)) {
    outcome.error = ::GetLastError();
    return outcome;
  }
  // Standard input reads nothing: a program that asks a question gets no answer, and goes on.
  KernelHandle nothing(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherited, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing.get();
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();
  PROCESS_INFORMATION process{};
  std::wstring mutable_line = command_line;
  if (!::CreateProcessW(nullptr, mutable_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
    outcome.error = ::GetLastError();
    return outcome;
  }
  outcome.started = true;
  const KernelHandle process_handle(process.hProcess);
  const KernelHandle thread_handle(process.hThread);
  // The pipe ends when the program (and whatever it started) has closed its end.
  writer.close();
  nothing.close();
  std::string bytes;
  std::array<char, 4096> buffer{};
  DWORD read = 0;
  while (
      ::ReadFile(reader.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) &&
      read > 0) {
    bytes.append(buffer.data(), read);
  }
  ::WaitForSingleObject(process_handle.get(), INFINITE);
  ::GetExitCodeProcess(process_handle.get(), &outcome.exit_code);
  for (std::wstring line : fields(output_text(bytes), L'\n')) {
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (!line.empty()) outcome.lines.push_back(std::move(line));
  }
  return outcome;
}

// Runs each command of CustomActionData ("WHAT|COMMAND|COMMAND..."), noting in the log what the
// step is for, each command, what it printed and how it ended. With `needed`, the first failure
// stops the step and the installation (which Windows Installer then undoes), with its reason;
// without, a failure is noted as a warning and the next command runs.
UINT run_commands(MSIHANDLE install, bool needed) {
  const std::vector<std::wstring> data =
      fields(property(install, L"CustomActionData"), field_separator);
  note(install, data.front());
  for (size_t index = 1; index < data.size(); ++index) {
    const std::wstring& command = data[index];
    note(install, L"Running: " + command);
    const CommandOutcome outcome = run_command(command);
    std::wstring said;
    for (size_t line = 0; line < outcome.lines.size(); ++line) {
      if (line == most_output_lines) {
        note(install,
             L"  ... and " + std::to_wstring(outcome.lines.size() - line) + L" more lines");
        break;
      }
      note(install, L"  " + outcome.lines[line]);
      said += L"\r\n" + outcome.lines[line];
    }
    std::wstring failure;
    if (!outcome.started) {
      failure = L"could not be started (error " + std::to_wstring(outcome.error) + L")";
    } else if (outcome.exit_code != 0) {
      failure = L"ended with exit status " + std::to_wstring(outcome.exit_code);
    }
    if (failure.empty()) {
      note(install, L"Done.");
    } else if (needed) {
      stop_message(install, L"The installation stops and is undone, as this step failed: " +
                                data.front() + L"\r\n" + command + L"\r\n" + failure +
                                (said.empty() ? L"." : L", and said:" + said));
      return ERROR_INSTALL_FAILURE;
    } else {
      note(install, L"Failed: " + failure + L"; a warning, the installation goes on without it.");
    }
  }
  return ERROR_SUCCESS;
}

// "done", or why the service manager refused: `succeeded` is a call's result, read at once.
std::wstring outcome_of(BOOL succeeded) {
  const DWORD error = ::GetLastError();
  return succeeded ? std::wstring(L"done") : L"failed (error " + std::to_wstring(error) + L")";
}

// Recovery, as the NSIS installer sets it: restart 5 s after any end that was not a stop asked
// for, the end of a start-up that failed included (the flag for failures that are not crashes),
// as systemd's Restart=always does. Only an addition: a failure is noted. The actions are read
// back, since wine's service manager takes them without keeping them.
void set_recovery(MSIHANDLE install, SC_HANDLE service) {
  std::array<SC_ACTION, 3> restarts{};
  for (SC_ACTION& restart : restarts) restart = {SC_ACTION_RESTART, restart_delay_ms};
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = failure_count_reset_s;
  actions.cActions = static_cast<DWORD>(restarts.size());
  actions.lpsaActions = restarts.data();
  std::wstring set_actions =
      outcome_of(::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions));
  std::array<unsigned char, 4096> read_back{};
  DWORD needed = 0;
  if (set_actions == L"done" &&
      ::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, read_back.data(),
                             static_cast<DWORD>(read_back.size()), &needed) &&
      reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(read_back.data())->cActions !=
          restarts.size()) {
    set_actions = L"not kept by the service manager";
  }
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  const std::wstring set_flag_outcome =
      outcome_of(::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
  const bool warning = set_actions != L"done" || set_flag_outcome != L"done";
  note(install, L"Service recovery, restart after 5 s: " + set_actions +
                    L"; also after a failure that is not a crash: " + set_flag_outcome +
                    (warning ? L" (a warning)" : L""));
}

// Starts the service and waits, 30 s at most, until it runs. A service that does not run is a
// warning: the installation is whole, and the service's log says why it stopped.
void start_service(MSIHANDLE install, SC_HANDLE service) {
  if (const std::wstring started = outcome_of(::StartServiceW(service, 0, nullptr));
      started != L"done") {
    note(install, L"Starting the service: " + started + L", a warning.");
    return;
  }
  SERVICE_STATUS status{};
  for (int step = 0; step < start_wait_steps; ++step) {
    if (!::QueryServiceStatus(service, &status)) break;
    if (status.dwCurrentState == SERVICE_RUNNING) {
      note(install, L"Starting the service: done, it runs.");
      return;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) break;
    ::Sleep(start_wait_step_ms);
  }
  if (status.dwCurrentState == SERVICE_STOPPED) {
    note(install, L"Starting the service: failed, a warning: it stopped (exit code " +
                      std::to_wstring(status.dwWin32ExitCode) + L", its own " +
                      std::to_wstring(status.dwServiceSpecificExitCode) +
                      L"); its log in %ProgramData%\\symbol-server\\log says why.");
  } else {
    note(install,
         L"Starting the service: failed, a warning: it does not run 30 s after its start.");
  }
}

}  // namespace

// Immediate, before the installation changes anything: what an earlier installation left, for
// the conditions of the steps that follow (which rights to set, whether a configuration file is
// there, whether the service ran), and the options of the configuration file to write.
extern "C" __declspec(dllexport) UINT __stdcall prepare_installation(MSIHANDLE install) {
  const std::wstring data_folder = property(install, L"DataFolderPath");
  set_flag(install, L"DataFolderFound", is_folder(data_folder));
  set_flag(install, L"FilesFolderFound", is_folder(data_folder + L"\\files"));
  set_flag(install, L"LogFolderFound", is_folder(data_folder + L"\\log"));
  set_flag(install, L"ConfigurationFound", is_file(property(install, L"ConfigurationFilePath")));
  set_flag(install, L"ServiceRunning", service_runs());
  ::MsiSetPropertyW(install, L"ConfigurationOptions", configuration_options(install).c_str());
  return ERROR_SUCCESS;
}

// Immediate, just before the standard LaunchConditions: stops the installation at the first
// launch condition that is false, with its message. wine's msiexec, run without a window (/qn),
// stops there without a word in its log; Windows logs the message. This says it in both.
extern "C" __declspec(dllexport) UINT __stdcall check_launch_conditions(MSIHANDLE install) {
  PMSIHANDLE database = ::MsiGetActiveDatabase(install);
  PMSIHANDLE view;
  if (::MsiDatabaseOpenViewW(database, L"SELECT `Condition`, `Description` FROM `LaunchCondition`",
                             &view) != ERROR_SUCCESS ||
      ::MsiViewExecute(view, 0) != ERROR_SUCCESS) {
    return ERROR_SUCCESS;  // no launch conditions
  }
  for (;;) {
    PMSIHANDLE row;
    if (::MsiViewFetch(view, &row) != ERROR_SUCCESS) return ERROR_SUCCESS;
    const std::wstring condition = text_of(
        [&](wchar_t* buffer, DWORD* size) { return ::MsiRecordGetStringW(row, 1, buffer, size); });
    if (::MsiEvaluateConditionW(install, condition.c_str()) != MSICONDITION_FALSE) continue;
    // The message with the properties it names filled in: the description as a template.
    PMSIHANDLE message = ::MsiCreateRecord(0);
    const std::wstring description = text_of(
        [&](wchar_t* buffer, DWORD* size) { return ::MsiRecordGetStringW(row, 2, buffer, size); });
    ::MsiRecordSetStringW(message, 0, description.c_str());
    stop_message(install, text_of([&](wchar_t* buffer, DWORD* size) {
                   return ::MsiFormatRecordW(install, message, buffer, size);
                 }));
    return ERROR_INSTALL_FAILURE;
  }
}

// Deferred: a step the installation needs (the data folder's rights, the configuration file).
extern "C" __declspec(dllexport) UINT __stdcall run_needed_commands(MSIHANDLE install) {
  return run_commands(install, true);
}

// Deferred: a step that only adds to the installation (the firewall rule).
extern "C" __declspec(dllexport) UINT __stdcall run_added_commands(MSIHANDLE install) {
  return run_commands(install, false);
}

// Deferred, after InstallServices: CustomActionData is "START|RUN|PROGRAM". Sets the service's
// start type (auto, demand or disabled: the ServiceInstall table holds one fixed start type) and
// its program, quoted ("C:\Program Files\..." unquoted would also name C:\Program.exe, and wine
// registers it so); then its recovery; then, with RUN "1", starts it.
extern "C" __declspec(dllexport) UINT __stdcall configure_service(MSIHANDLE install) {
  const std::vector<std::wstring> data =
      fields(property(install, L"CustomActionData"), field_separator);
  if (data.size() != 3) {
    stop_message(install, L"configure_service: CustomActionData is not START|RUN|PROGRAM");
    return ERROR_INSTALL_FAILURE;
  }
  const std::wstring& start = data[0];
  const bool run = data[1] == L"1";
  const std::wstring binary_path = quoted(data[2]);
  const DWORD start_type = start == L"auto"       ? SERVICE_AUTO_START
                           : start == L"disabled" ? SERVICE_DISABLED
                                                  : SERVICE_DEMAND_START;
  const ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  const ServiceHandle service(manager.get() == nullptr
                                  ? nullptr
                                  : ::OpenServiceW(manager.get(), service_name,
                                                   SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG |
                                                       SERVICE_QUERY_STATUS | SERVICE_START));
  const std::wstring changed =
      outcome_of(service.get() != nullptr &&
                 ::ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, start_type,
                                        SERVICE_NO_CHANGE, binary_path.c_str(), nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr));
  if (changed != L"done") {
    stop_message(install, L"Service " + std::wstring(service_name) + L": start " + start +
                              L", program " + binary_path + L": " + changed +
                              L", so the installation stops and is undone.");
    return ERROR_INSTALL_FAILURE;
  }
  note(install, L"Service " + std::wstring(service_name) + L": start " + start + L", program " +
                    binary_path);
  set_recovery(install, service.get());
  if (run && start_type != SERVICE_DISABLED) {
    start_service(install, service.get());
  } else {
    note(install, L"The service is not started now.");
  }
  return ERROR_SUCCESS;
}
