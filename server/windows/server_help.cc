// The server's --help on Windows: its console, the service, the firewall and LOCAL SERVICE. Every
// command in it reads the same in cmd.exe and in PowerShell.
#include "server/server_help.h"

namespace server {

// Supplies the Windows wording that shared code asks for through functions: help, log limits,
// advice on the root line, and the line end. Three return views of string literals, which stay
// valid for the whole run; the log text is built on each call.
std::string_view server_help_for_this_system() {
  // The text holds bare percent signs, so a printf-style function must get it as an argument,
  // never as the format. The space in "start= auto" must stay: sc.exe takes the value as a
  // separate word.
  return "On the console it runs until Ctrl-C (or the window's closing) stops it.\n"
         "\n"
         "The installer (symbol-server-VERSION-win64-setup.exe) registers it as the\n"
         "Windows service symbol-server, for manual start. The service runs as\n"
         "LOCAL SERVICE and reads %ProgramData%\\symbol-server\\symbol-server.conf,\n"
         "which has it answer about the files in %ProgramData%\\symbol-server\\files\n"
         "alone, where relative names are taken. Its log is in\n"
         "%ProgramData%\\symbol-server\\log. As an administrator, in cmd.exe or\n"
         "PowerShell (where plain sc is another command):\n"
         "  sc.exe config symbol-server start= auto   start it at every boot\n"
         "  sc.exe start symbol-server                start it now\n"
         "  sc.exe stop symbol-server                 stop it\n"
         "\n"
         "It answers anyone who can reach it. The installer lets clients through\n"
         "Windows Firewall to this program, on whatever port it listens; without it,\n"
         "Windows asks the first time the program listens.\n"
         "\n"
         "More in README.txt beside the program.\n";
}

// Days 30 and mib 100 give "Keeping the service's log files 30 days, 100 MiB at most".
std::string log_keeping_text(int days, int mib) {
  return "Keeping the service's log files " + std::to_string(days) + " days, " +
         std::to_string(mib) + " MiB at most";
}

std::string_view root_line_advice() {
  return "name the folder to serve, or write root = C:\\ to serve every file";
}

// Needs a stream in binary mode: text mode on Windows would turn it into "\r\r\n".
std::string_view configuration_line_end() { return "\r\n"; }

}  // namespace server
