#pragma once
// A fake MiningRigRentals API v2 on 127.0.0.1 for the marketplace client's
// tests (and, later, the demo). It checks x-api-key, x-api-nonce and
// x-api-sign as MRR does (HMAC-SHA1 over key, nonce and the path without the
// query; a nonce not above the last accepted one is refused), holds rigs,
// currencies and rentals in memory, applies /rig/batch writes, and can be
// told to fail the next call in each of the ways the client tells apart.
// Beside the API it serves the public market pages of the web site (the
// same origin) for the public feed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "testing/net/loopback_https_server.h"
#include "testing/net/test_pki.h"

namespace bw::testing {

enum class FakeMrrFault : std::uint8_t {
  Status401,
  Status403,
  Status400,
  Status404,
  Status409,
  Status408,      // with the retry-after given
  Status429,      // with the retry-after given
  Status500,
  Status503,      // with the retry-after given
  Redirect302,
  CutBody,        // the head promises more body than is sent, then the connection closes
  Stall,          // nothing is sent until the client gives up
  ReplyLost,      // a write is applied, then the connection closes without a reply
  Refused,        // 200 with {"success":false,"data":{"message":...}}
  WrongContentType,  // 200 with text/json
  WrongEncoding,     // 200 with content-encoding gzip
  Oversized,         // 200 declaring 16,777,217 bytes
};

struct FakeMrrAccount {
  std::string api_key = "fakeMrrKey0123456789abcdef";
  std::string api_secret = "fakeMrrSecret0123456789abcdef0123";
  std::string owner = "rigowner";
  std::string userid = "4242";
  bool userid_as_number = false;
  std::string rigs_permission = "yes";
};

// Shapes in which the real MRR may answer, each off by default.
struct FakeMrrModes {
  // Rig ids, rental ids and the batch reply's id as JSON numbers.
  bool numeric_ids = false;
  // Non-empty: /rig/batch applies nothing and answers its one item with
  // {"id":...,"success":false,"message":<this>}.
  std::string refuse_batch_item;
  // /rig/<id> for one id answers with the rig object, not a list of one.
  bool rig_by_id_object = false;
  // Non-empty: every 200 API reply says this Content-Type.
  std::string reply_content_type;
  // Another program used this key with nonces up to here: every request
  // signed with a smaller one is refused with MRR's nonce message.
  std::int64_t nonce_floor = 0;
  // The owner's rental list, as MRR pages it and as a faulty peer might:
  // MRR's own page size (0: the limit asked for); every page after the
  // first says one rental more in its total; the page after the first holds
  // one rental fewer than it should; the page after the first begins with
  // the last rental of the page before; every page claims this total (0:
  // the true one).
  std::size_t rental_page_size = 0;
  bool rental_total_grows = false;
  bool rental_second_page_short = false;
  bool rental_pages_overlap = false;
  std::size_t rental_total_claim = 0;
};

// MRR's refusal of a nonce not above the last it accepted.
inline constexpr std::string_view kFakeMrrNonceRefusal = "Invalid nonce";

class FakeMrr {
 public:
  explicit FakeMrr(const TestPki& pki, FakeMrrAccount account = {});
  ~FakeMrr();
  FakeMrr(const FakeMrr&) = delete;
  FakeMrr& operator=(const FakeMrr&) = delete;

  const FakeMrrAccount& account() const { return account_; }
  // "https://mrr.test:<port>/api/v2" and the agent's resolve entry.
  std::string api_base() const;
  std::string resolve_entry() const;
  // "https://mrr.test:<port>": the public web site, served by the same server.
  std::string web_origin() const;

  // ---- The account's data ----
  // A rig as /rig/mine shows it: priced in BTC (LTC listed, disabled).
  static Json sample_rig(std::string_view id, std::string_view owner);
  // A current rental of `rig` as /rental shows it (and /rental/<id>).
  static Json sample_rental(std::string_view rental_id, const Json& rig);
  void put_rig(Json rig);
  void put_rental(Json rental);
  void set_currencies(std::vector<std::pair<std::string, bool>> marketplace,
                      std::vector<std::pair<std::string, bool>> account);
  std::optional<Json> rig(std::string_view id) const;
  std::size_t writes_applied() const;

  void set_modes(FakeMrrModes modes);

  // ---- Faults and scripted bodies, each for the next matching call ----
  // `path_prefix` is matched against the path after /api/v2 ("" for any).
  void fail_next(FakeMrrFault fault, std::string retry_after = "", std::string path_prefix = "");
  // The next 200 reply to a call under `path_prefix` carries this body.
  void reply_next_with(std::string body, std::string path_prefix = "");
  // Runs on the server thread before each reply (a test may raise a cancel
  // flag here, while its request is in flight).
  void on_request(std::function<void(const RecordedRequest&)> hook);

  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  std::int64_t last_nonce() const;

 private:
  struct Scripted {
    std::optional<FakeMrrFault> fault;
    std::string retry_after;
    std::string body;
    std::string path_prefix;
  };
  ScriptedReply handle(const RecordedRequest& request);
  std::optional<Scripted> take_scripted(std::string_view path);
  std::optional<std::string> check_signature(const RecordedRequest& request, std::string_view path);
  Json answer(const RecordedRequest& request, std::string_view path, std::string_view query,
              bool& found);
  Json apply_write(const std::string& body, bool& ok);

  ScriptedReply ok_reply(const Json& data) const;
  Json shown(const Json& record) const;

  FakeMrrAccount account_;
  FakeMrrModes modes_;
  mutable std::mutex mutex_;
  std::map<std::string, Json> rigs_;  // by id text
  std::vector<Json> rentals_;
  std::vector<std::pair<std::string, bool>> marketplace_currencies_;
  std::vector<std::pair<std::string, bool>> account_currencies_;
  std::vector<Scripted> scripted_;
  std::function<void(const RecordedRequest&)> hook_;
  std::int64_t last_nonce_ = 0;
  std::size_t writes_ = 0;
  std::unique_ptr<LoopbackHttpsServer> server_;
};

}  // namespace bw::testing
