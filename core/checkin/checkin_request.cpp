/*
 * Writes a check-in request as compact JSON in a single pass, and separately adds a cohort list to
 * a value tree. The order of the writer calls is the order of the members in the text, so moving a
 * call changes the output. Field contents are not checked, so the caller must have filled in
 * everything, the signature included.
 */
#include "core/checkin/checkin_request.h"

#include "core/json/compact_writer.h"

namespace bw {

Result<std::string, CheckinWriteFailure> write_checkin_request(const CheckinRequest& request) {
  CompactWriter w;
  w.begin_object()
      .key("schema_version").u64(request.schema_version)
      .key("session_id").text(request.session_id)
      .key("activation_epoch").u64(request.activation_epoch)
      .key("operation").text(request.operation)
      .key("request_id").text(request.request_id)
      .key("issued_at").u64(request.issued_at)
      .key("payload").begin_object();
  const CheckinPayload& payload = request.payload;
  // With both optionals absent the payload is still written, as an empty object.
  if (payload.accept_capability) w.key("accept_capability").text(*payload.accept_capability);
  if (payload.market_demand) {
    const MarketDemandIntent& demand = *payload.market_demand;
    w.key("market_demand").begin_object()
        .key("protocol").text(demand.protocol)
        .key("automation_revision").u64(demand.automation_revision)
        .key("stop_generation").u64(demand.stop_generation)
        .key("policy_digest").text(demand.policy_digest)
        .key("context_id").text(demand.context_id)
        .key("observation_digest").text(demand.observation_digest)
        .key("cohorts").begin_array();
    for (const MarketDemandCohort& cohort : demand.cohorts) {
      w.begin_object()
          .key("algorithm").text(cohort.algorithm)
          .key("currency").text(cohort.currency)
          .key("rig_id").text(cohort.rig_id)
          .end_object();
    }
    w.end_array().end_object();
  }
  // Closes the payload first, which makes `signature` a member of the outer object, next to
  // `payload`.
  w.end_object().key("signature").text(request.signature).end_object();
  // The calls above are not checked one by one; a writer failure is noticed only here.
  auto text = w.take();
  if (!text) return Err{CheckinWriteFailure::WriterFailed};
  if (text->size() > kMaxCheckinRequestBytes) return Err{CheckinWriteFailure::TooLarge};
  return std::string(text->view());
}

void serialize_cohorts_field(Json& object, const std::vector<MarketDemandCohort>& cohorts) {
  // Starting from an explicit array makes an empty list come out as [].
  Json array = Json::array();
  for (const MarketDemandCohort& cohort : cohorts) {
    array.push_back(Json{{"algorithm", cohort.algorithm},
                         {"currency", cohort.currency},
                         {"rig_id", cohort.rig_id}});
  }
  object["cohorts"] = std::move(array);
}

}  // namespace bw
