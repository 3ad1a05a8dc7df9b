// The live feed's name resolver: a small program of the product's own that
// the feed starts by its absolute path, so that no program found through PATH
// or named by the environment is ever run. It resolves one host name to its
// IPv4 addresses with getaddrinfo (so /etc/hosts is honoured) and prints them
// in the form Windows nslookup prints, which the feed's reader expects:
//
//   brackenway-feed-resolver -type=A <host>
//
// Exit status 0 with the addresses, 1 when the name does not resolve, 2 for
// a bad command line.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMaxAddresses = 16;

}  // namespace

int main(int argc, char** argv) {
  // The feed passes only host names that passed its LDH check; the name is
  // only ever looked up here, never interpreted otherwise.
  if (argc != 3 || std::strcmp(argv[1], "-type=A") != 0 || argv[2][0] == '\0') return 2;
  const std::string host = argv[2];

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return 1;
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr && addresses.size() < kMaxAddresses;
       entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) continue;
    bool seen = false;
    for (const std::string& known : addresses) seen = seen || known == text;
    if (!seen) addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  if (addresses.empty()) return 1;

  // The queried name is printed as the answer's name: getaddrinfo has already
  // followed any alias, and the addresses are the ones of this name.
  std::printf("Server:  system resolver\r\nAddress:  getaddrinfo\r\n\r\n");
  std::printf("Name:    %s\r\n", host.c_str());
  if (addresses.size() == 1) {
    std::printf("Address:  %s\r\n", addresses[0].c_str());
  } else {
    std::printf("Addresses:  %s\r\n", addresses[0].c_str());
    for (std::size_t i = 1; i < addresses.size(); ++i) std::printf("\t  %s\r\n", addresses[i].c_str());
  }
  std::printf("\r\n");
  return std::fflush(stdout) == 0 ? 0 : 1;
}
