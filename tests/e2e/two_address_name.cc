// Preloaded into a client program by a test: a name service that knows one name with an address of
// each family, so that trying a name's addresses in turn can be seen without a real name service.
// TWO_ADDRESS_NAME resolves to ::1 first and then to 127.0.0.1, as the real resolver would list
// them; every other lookup goes straight through.
#include <dlfcn.h>
#include <netdb.h>

#include <cstring>

namespace {

constexpr const char* two_address_name = "ipv6-then-ipv4.test";

}  // namespace

extern "C" int getaddrinfo(const char* host, const char* service, const addrinfo* hints,
                           addrinfo** found) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto real_lookup = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (host == nullptr || std::strcmp(host, two_address_name) != 0) {
    return real_lookup(host, service, hints, found);
  }
  addrinfo* ipv6 = nullptr;
  if (const int status = real_lookup("::1", service, hints, &ipv6); status != 0) return status;
  addrinfo* ipv4 = nullptr;
  if (const int status = real_lookup("127.0.0.1", service, hints, &ipv4); status != 0) {
    ::freeaddrinfo(ipv6);
    return status;
  }
  // glibc frees a list entry by entry, so two lists joined are freed as one.
  addrinfo* last = ipv6;
  while (last->ai_next != nullptr) last = last->ai_next;
  last->ai_next = ipv4;
  *found = ipv6;
  return 0;
}
