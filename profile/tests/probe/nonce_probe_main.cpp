// A test-only program that holds one nonce store handle and runs the
// commands a multi-process test sends it on stdin, one answer line each:
//   reserve <W>   keyed reservation, kept until claim/release  -> ok <id> <nonces...>
//   claim         claims the kept reservation for its kind      -> ok
//   finish <id>   finishes the keyed attempt <id>, kept held    -> ok
//   release       drops the reservation, claimed or finish locks -> ok
//   anon          one anonymous egress unit                     -> ok
//   backoff <s>   keyed back-off record                         -> ok
// Failures answer "err <kind> <seconds>". The clocks are read from the
// driver's clock file, so every process sees the same time.
//
// Usage: bw_nonce_probe <store path> <lock directory> <clock file> <api key or ->

#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "profile/nonce_store/egress_budget.h"
#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/nonce_store/send_gate.h"
#include "profile/nonce_store/send_reservation.h"
#include "testing/fake_clock.h"

namespace {

using namespace bw;

std::string error_line(const ProfileError& error) {
  return "err " + std::string(profile_error_name(error.kind)) + " " + std::to_string(error.seconds);
}

template <class T>
std::string status_line(const ProfileResult<T>& result) {
  return result.ok() ? "ok" : error_line(result.error());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const auto clock = testing::clock_from_file(argv[3]);
  if (!clock) return 2;
  const std::string key = argv[4];
  NonceStoreServices services{clock.get(), nullptr, argv[2]};
  auto opened = key == "-" ? open_nonce_store(argv[1], "", false, services)
                           : open_nonce_store_for_key(argv[1], key, services);
  if (!opened) {
    std::cout << error_line(opened.error()) << std::endl;
    return 1;
  }
  NonceStore store = std::move(opened).value();
  std::cout << "ready" << std::endl;

  std::optional<SendReservation> reservation;
  std::optional<StoreLocks> claimed;
  std::optional<FinishedKeyedAttempt> finished;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string answer;
    if (command == "reserve") {
      std::uint32_t weight = 0;
      words >> weight;
      auto result = reserve_keyed_send(store, weight);
      if (result) {
        answer = "ok " + result->id;
        for (const auto nonce : result->nonces) answer += " " + std::to_string(nonce);
        reservation.emplace(std::move(result).value());
      } else {
        answer = error_line(result.error());
      }
    } else if (command == "claim") {
      if (!reservation) {
        answer = "err NoReservation 0";
      } else {
        SendReservation taken = std::move(*reservation);
        reservation.reset();
        const std::size_t weight = taken.nonces.size();
        ProfileResult<StoreLocks> result =
            weight == kOwnerReadWeight      ? claim_owner_read(store, std::move(taken))
            : weight == kIdentityReadWeight ? claim_identity_read(store, std::move(taken))
                                            : claim_context_collect(store, std::move(taken), "collect-1",
                                                                    credential_key_hash("intent"));
        answer = status_line(result);
        if (result) claimed.emplace(std::move(result).value());
      }
    } else if (command == "finish") {
      std::string id;
      words >> id;
      auto result = finish_keyed_attempt(store, id);
      answer = status_line(result);
      if (result) finished.emplace(std::move(result).value());
    } else if (command == "release") {
      reservation.reset();
      claimed.reset();
      finished.reset();
      answer = "ok";
    } else if (command == "anon") {
      answer = status_line(reserve_anonymous_egress(store));
    } else if (command == "backoff") {
      std::uint64_t seconds = 0;
      words >> seconds;
      answer = status_line(record_provider_backoff(store, seconds));
    } else if (command == "quit") {
      break;
    } else {
      answer = "err UnknownCommand 0";
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
