// symbol-server: tells each TCP client on port 666 how often one byte occurs in a named file.
// Takes no arguments; any given are ignored.
#include "server/listener.h"

int main() { return server::run_server(); }
