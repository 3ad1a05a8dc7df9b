/*
 * Builds the rates source from the client settings and performs one HTTP exchange against it per
 * call. Each fetch makes its own agent from the source's certificate and resolve settings, so no
 * connection state is kept here between calls.
 */
#include "app/presentation/rates_fetch.h"

#include <utility>

#include "client/http/http_agent.h"
#include "client/http/http_exchange.h"

namespace bw {

FxSource display_rates_source(const ClientSettings& settings, std::vector<std::string> resolve) {
  FxSource source;
  source.origin = settings.exchange_rate_origin;
  source.agent.ca_bundle_pem = settings.ca_bundle_pem;
  // Only a demonstration's settings lead the rates' host to loopback.
  source.demonstration = !resolve.empty();
  // Moved last, because the emptiness test above must see the entries.
  source.agent.resolve = std::move(resolve);
  return source;
}

std::optional<RatesReply> fetch_rates_reply(const FxSource& source, std::string_view path,
                                            std::uint32_t timeout_seconds, std::size_t max_body_bytes,
                                            const std::atomic<bool>& stop) {
  HttpAgentConfig config;
  config.timeout_seconds = timeout_seconds;
  config.ca_bundle_path = source.agent.ca_bundle_path;
  config.ca_bundle_pem = source.agent.ca_bundle_pem;
  config.resolve = source.agent.resolve;
  HttpAgent agent = build_http_agent_with_config(std::move(config));
  const std::string url = source.origin + std::string(path);
  const std::string_view headers[] = {"Accept: application/json"};
  HttpRequest request;
  request.url = url;
  request.headers = headers;
  // Holds the address of the caller's flag, so setting it can cancel a running exchange.
  request.cancel = &stop;
  // Only a 200 gets its body read, up to max_body_bytes.
  ExchangeResult result = perform_exchange(agent, request, [max_body_bytes](const HttpHead& head) {
    return head.status == 200 ? BodyPlan{true, max_body_bytes} : BodyPlan{false, 0};
  });
  // Any other end yields nothing, so a partial body is never returned as a reply.
  if (result.end != ExchangeEnd::BodyComplete) return std::nullopt;
  RatesReply reply;
  reply.status = result.head.status;
  reply.age = std::move(result.head.age);
  reply.body.assign(reinterpret_cast<const char*>(result.body.data()), result.body.size());
  return reply;
}

}  // namespace bw
